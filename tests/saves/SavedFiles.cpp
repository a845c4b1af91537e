// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/saves/SavedFiles.h"

#include <unistd.h>

#include <filesystem>

#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/IniFile.h"
#include "core/base/LogFile.h"
#include "core/base/Preferences.h"
#include "core/base/UiTextHandler.h"
#include "core/comm/CommLog.h"
#include "core/devices/CreateDevice.h"
#include "core/devices/DeviceBackup.h"
#include "core/devices/Devices.h"
#include "core/devices/Fwz.h"
#include "core/devices/Models.h"
#include "core/devices/ProjectFile.h"
#include "core/acceptance/AcceptanceSheet.h"
#include "core/report/ProjectReport.h"
#include "core/report/XlsxWorkbook.h"
#include "tests/TestUtil.h"
#include "tests/ZipFixture.h"
#include "tests/core/devices/EveryClass.h"
#include "updatelib/PackageUpdate.h"
#ifdef VEK_SAVES_CSV
#include "app/view/ViewRecorder.h"
#endif

namespace fs = std::filesystem;

namespace {

// The two contents' marks: index v (0 or 1) picks the letter each Save writes into names or text,
// and each Read looks for that letter to tell which content is on disk.
const char* const kMarks[] = {"A", "B"};

// The exported project: content 0 has 40 devices named A.., content 1 has 41 named B...
bool SaveProject(const fs::path& file, int round) {
  // Loaded once per process and kept, so every round of save_loop shares one catalogue;
  // ReadProject loads its own copy.
  static TModels models = [] {
    TModels m;
    m.LoadCatalogue(EveryClassCatalogue());
    return m;
  }();
  // Even rounds write content 0 and odd rounds content 1: round 7 gives v = 1, so 41 devices.
  const int v = round % 2;
  TDevices devices(models);
  devices.Channel.Kind = ckModbusTcp;
  devices.Channel.Host = "192.168.1.20";
  devices.Channel.Port = 502;
  devices.Channel.ReadTimeout = 1000;
  // Device classes cycle through kEveryClass and addresses run 1..40 (or 1..41). Names are the
  // mark plus two digits: i = 7 in content 0 gives "A07".
  for (int i = 0; i < 40 + v; ++i) {
    const TClassModel& m = kEveryClass[i % std::size(kEveryClass)];
    devices.AddDevice(
        CreateDevice(Format("%s%02d", kMarks[v], i), models.Find(m.Code), static_cast<uint8_t>(i + 1), 0, 0, 0), true);
  }
  // A failed save reaches here only as an FmtException; turning it into false makes save_loop
  // report the round and exit 1.
  try {
    SaveProjectFile(file.string(), devices);
    return true;
  } catch (const FmtException&) {
    return false;
  }
}

// The count and the first name decide the content together: 40 devices starting with "A00" is
// content 0, and 41 starting with "B00" is content 1. A load error or any other mix gives nullopt
// with the reason.
std::optional<int> ReadProject(const fs::path& file, std::string& why) {
  TModels models;
  models.LoadCatalogue(EveryClassCatalogue());
  TDevices devices(models);
  try {
    LoadProjectFile(file.string(), devices);
  } catch (const FmtException& e) {
    why = e.what();
    return std::nullopt;
  }
  std::shared_lock lock(devices.Lock);
  for (int v : {0, 1})
    if (devices.Count() == 40 + v && devices.Item(0)->Name == Format("%s00", kMarks[v])) return v;
  // The first name is read only when the list is not empty; an empty project reports "0 devices,
  // the first named -".
  why =
      Format("%d devices, the first named %s", devices.Count(), devices.Count() ? devices.Item(0)->Name.c_str() : "-");
  return std::nullopt;
}

// The user's preferences, as the program writes them at exit.
bool SavePrefs(const fs::path& file, int round) {
  const int v = round % 2;
  TPreferences prefs;
  prefs.TcpIpAddress = v ? "10.0.0.2" : "192.168.1.20";
  prefs.RtuComPort = "/dev/ttyUSB" + std::to_string(v);
  prefs.ReportCompany = std::string("Company ") + kMarks[v];
  // The address field is 200 or 300 characters, so the two contents differ in length as well as in
  // text.
  prefs.ReportAddress = std::string(v ? 300 : 200, 'x');
  return SavePreferences(prefs, file.string(), false, "en-US");
}

std::optional<int> ReadPrefs(const fs::path& file, std::string& why) {
  TPreferences prefs;
  // The callback does nothing and why is handed over for the loader's reason; only ReportCompany
  // decides the content.
  if (!LoadPreferences(
          prefs, file.string(), [](const std::string&) {}, &why))
    return std::nullopt;
  for (int v : {0, 1})
    if (prefs.ReportCompany == std::string("Company ") + kMarks[v]) return v;
  why = "report company \"" + prefs.ReportCompany + "\"";
  return std::nullopt;
}

// The project report: the template from the resource library, filled and saved as .xlsx.
bool SaveReportFile(const fs::path& file, int round) {
  const int v = round % 2;
  TXlsxWorkbook workbook;
  // A template that cannot be opened counts as a failed save, so save_loop stops with exit 1.
  if (!OpenReportTemplate(workbook, "/nonexistent", std::string(VEK_BIN_DIR) + "/VekCfgR.so")) return false;
  TProjectReportInputs inputs;
  inputs.PlantName = std::string("Plant ") + kMarks[v];
  inputs.CreationDate = WorkbookDate(2026, 12, 14);
  std::vector<TReportDevice> rows;
  for (int i = 0; i < 40 + v; ++i)
    rows.push_back({Format("%s%02d", kMarks[v], i), "ART" + std::to_string(i), std::to_string(i + 1), "meter", 0x43, 5,
                    i % 2 == 0});
  TUiTextHandler texts;
  return FillWorkbook(workbook, inputs, rows, texts) && SaveReport(workbook, file.string());
}

std::optional<int> ReadReportFile(const fs::path& file, std::string& why) {
  TXlsxWorkbook workbook;
  if (!workbook.Open(file.string(), &why)) return std::nullopt;
  // The plant is found through the workbook's defined name PlantName and read from its first cell;
  // a workbook without that name is neither content.
  const auto plant = workbook.FindName("PlantName");
  if (!plant) {
    why = "no PlantName";
    return std::nullopt;
  }
  const std::string value = workbook.CellValue(plant->FirstRow, plant->FirstCol);
  for (int v : {0, 1})
    if (value == std::string("Plant ") + kMarks[v]) return v;
  why = "plant \"" + value + "\"";
  return std::nullopt;
}

// The acceptance sheet of a run, the plant telling the round.
bool SaveAcceptanceFile(const fs::path& file, int round) {
  const int v = round % 2;
  TAcceptanceRun run;
  // There are 60 or 61 rows, each marked arPass, and Passed is set to the row count so the totals
  // agree with the rows.
  for (int i = 0; i < 60 + v; ++i)
    run.Rows.push_back({Format("%s%02d", kMarks[v], i), i + 1, "Voltage", arPass, "V1 230.1 V within 230 V +-10 %"});
  run.Passed = static_cast<int>(run.Rows.size());
  TUiTextHandler texts;
  return SaveAcceptanceWorkbook(file.string(), run,
                                {std::string("Plant ") + kMarks[v], "Vek", "Eva", "2026-12-14 13:45"}, texts);
}

std::optional<int> ReadAcceptanceFile(const fs::path& file, std::string& why) {
  TXlsxWorkbook workbook;
  if (!workbook.Open(file.string(), &why)) return std::nullopt;
  // The plant is read from one fixed cell, row 4 and column 2 as CellValue counts them, not
  // through a name.
  const std::string value = workbook.CellValue(4, 2);
  for (int v : {0, 1})
    if (value == std::string("Plant ") + kMarks[v]) return v;
  why = "plant \"" + value + "\"";
  return std::nullopt;
}

// A firmware package installed by the package update from its work folder.
fs::path StagedPackage(const fs::path& file, int v) {
  // There is one staged package per content, pkg-A.fwz or pkg-B.fwz, in an fwz folder beside the
  // file. It is built in the first round that needs it and reused by every later round.
  const fs::path staged = file.parent_path() / "fwz" / Format("pkg-%s.fwz", kMarks[v]);
  if (!fs::exists(staged)) {
    fs::create_directories(staged.parent_path());
    // The packet and firmware versions carry v + 1, which ReadPackage checks as PackageVersion ==
    // (v + 1) << 16, that is 0x10000 for content 0 and 0x20000 for content 1.
    const std::string xml = Format(
        "<?xml version=\"1.0\"?><FWZ><FWR_packet>0%d0000</FWR_packet><HW ID=\"0x711E\"><FW ID=\"11\">"
        "<FW_VER>0%d0000</FW_VER><NAME>h9.mot</NAME></FW></HW></FWZ>",
        v + 1, v + 1);
    // Built aside and renamed: a kill while building leaves no half package to install later.
    const fs::path part = staged.string() + Format(".%d", static_cast<int>(::getpid()));
    // The image entry is 300000 'a' bytes or 300001 'b' bytes; if the archive cannot be written,
    // the empty path makes SavePackage fail.
    if (!MakeStoredZip(part.string(), {{"fwz.xml", xml, ""}, {"h9.mot", std::string(300000 + v, 'a' + v), ""}}))
      return {};
    fs::rename(part, staged);
  }
  return staged;
}

bool SavePackage(const fs::path& file, int round) {
  const fs::path staged = StagedPackage(file, round % 2);
  return !staged.empty() && vekcfgu::InstallPackage(staged.string(), file.string());
}

std::optional<int> ReadPackage(const fs::path& file, std::string& why) {
  TFwz fwz;
  if (!fwz.Load(file.string(), "KWV8", &why)) return std::nullopt;
  for (int v : {0, 1})
    if (fwz.PackageVersion == static_cast<uint32_t>(v + 1) << 16) return v;
  why = "package version " + PackedVersionText(fwz.PackageVersion);
  return std::nullopt;
}

// The software repository's index: the updater keeps one section per installer it downloaded.
std::string InstallerName(int v) { return Format("VekCfg-%d.0.0.run", v + 1); }

// The index is read first and changed in place: the other content's section is erased and this
// one's is written, so a whole save leaves exactly one installer section.
bool SaveIndex(const fs::path& file, int round) {
  const int v = round % 2;
  TIniFile index;
  if (!index.Load(file.string())) return false;
  index.EraseSection(InstallerName(1 - v));
  index.Set(InstallerName(v), "Hash", std::string(32, v ? 'b' : 'a'));
  index.Set(InstallerName(v), "Size", std::to_string(1000000 + v));
  return index.Save(file.string());
}

std::optional<int> ReadIndex(const fs::path& file, std::string& why) {
  TIniFile index;
  if (!index.Load(file.string(), &why)) return std::nullopt;
  // Content v needs its own section, no section of the other and its own Size; a file with both
  // sections, or with neither, is reported as neither.
  for (int v : {0, 1})
    if (index.HasSection(InstallerName(v)) && !index.HasSection(InstallerName(1 - v)) &&
        index.Get(InstallerName(v), "Size") == std::to_string(1000000 + v))
      return v;
  why = "neither index whole";
  return std::nullopt;
}

// The command line's device backup: written as vekcfg-cli backup writes it.
TDeviceBackup Backup(int v) {
  TDeviceBackup backup;
  backup.Model = "Tarn 3F80";
  backup.ObjectCode = 0x7000;
  backup.Name = std::string("Incomer ") + kMarks[v];
  backup.Unit = 3;
  // There are 3000 or 3001 parameters whose raw value is i * (v + 1): the last one is 2999 in
  // content 0 and 6000 in content 1.
  for (int i = 0; i < 3000 + v; ++i) backup.Parameters.push_back({Format("Parameter %d", i), i * (v + 1)});
  return backup;
}

bool SaveBackup(const fs::path& file, int round) {
  return AtomicWriteFile(file.string(), BackupToJson(Backup(round % 2)));
}

std::optional<int> ReadBackup(const fs::path& file, std::string& why) {
  const std::string text = ReadFileText(file);
  // ParseBackup gives nullopt with why set when the text does not parse; a parsed backup is then
  // matched by name, parameter count and last raw value.
  const std::optional<TDeviceBackup> backup = ParseBackup(text.data(), text.size(), &why);
  if (!backup) return std::nullopt;
  for (int v : {0, 1})
    if (backup->Name == Backup(v).Name && backup->Parameters.size() == Backup(v).Parameters.size() &&
        backup->Parameters.back().Raw == Backup(v).Parameters.back().Raw)
      return v;
  why = "neither backup whole";
  return std::nullopt;
}

// Release notes that the software updater keeps beside an installer.
std::string Notes(int v) {
  std::string html = Format("<html><body><h1>Version %d.0.0</h1>\n", v + 1);
  // 2000 or 2001 paragraphs make the two contents differ in size; ReadNotes accepts only an exact
  // match with one of them.
  for (int i = 0; i < 2000 + v; ++i) html += Format("<p>Change %d of release %s</p>\n", i, kMarks[v]);
  return html + "</body></html>\n";
}

bool SaveNotes(const fs::path& file, int round) { return AtomicWriteFile(file.string(), Notes(round % 2)); }

std::optional<int> ReadNotes(const fs::path& file, std::string& why) {
  const std::string text = ReadFileText(file);
  for (int v : {0, 1})
    if (text == Notes(v)) return v;
  why = Format("%zu bytes of neither text", text.size());
  return std::nullopt;
}

// An update log cut to its newest entries: content 0 is the long log, content 1 the same log trimmed.
constexpr uint32_t kLogMaxSize = 64 * 1024, kLogKeepSize = 32 * 1024;

const std::string& LongLog() {
  static const std::string text = [] {
    std::string t = "\xEF\xBB\xBF";
    // Built once per process: 2000 two-line entries, with the seconds cycling through 0..59.
    for (int i = 0; i < 2000; ++i) t += Format("12-14 04:00:%02d  Step %d of the update\n -> OK\n", i % 60, i);
    return t;
  }();
  return text;
}

bool TrimLog(const fs::path& file) {
  // The trim uses the program's own log class with the 64 KiB and 32 KiB limits, so content 1 is
  // whatever TLogFile::Trim keeps of the long log.
  TLogFile log(file.string(), kLogMaxSize, kLogKeepSize, false);
  log.Trim();
  return true;
}

const std::string& TrimmedLog() {
  // The expected trimmed text comes from running the same trim once on a scratch copy of LongLog;
  // the process id in the scratch name keeps parallel runs apart.
  static const std::string text = [] {
    const fs::path scratch = fs::temp_directory_path() / Format("vek-trimmed-%d.log", static_cast<int>(::getpid()));
    WriteFileText(scratch, LongLog());
    TrimLog(scratch);
    std::string t = ReadFileText(scratch);
    fs::remove(scratch);
    return t;
  }();
  return text;
}

bool SaveLog(const fs::path& file, int round) {
  // Even rounds write the long log whole. Odd rounds trim in place whatever the previous round
  // left, which after a whole even round is the long log.
  return round % 2 == 0 ? AtomicWriteFile(file.string(), LongLog()) : TrimLog(file);
}

std::optional<int> ReadLog(const fs::path& file, std::string& why) {
  const std::string text = ReadFileText(file);
  if (text == LongLog()) return 0;
  // The size test keeps a trim that changed nothing from counting as content 1.
  if (text == TrimmedLog() && text.size() < LongLog().size()) return 1;
  why = Format("%zu bytes: neither the long log (%zu) nor the trimmed one (%zu)", text.size(), LongLog().size(),
               TrimmedLog().size());
  return std::nullopt;
}

#ifdef VEK_SAVES_CSV
// The view page's recording: recordings of a few rows each, content 0 and 1 have different columns. The file holds
// one recording's header and only whole rows of it.
constexpr int kRowsPerRecording = 16;

// Columns and Values belong together: content 0 has four columns and four values, and content 1
// has three of each.
QStringList Columns(int v) {
  return v ? QStringList{"V1 [V]", "V2 [V]", "V3 [V]"} : QStringList{"P [W]", "Ea+ [kWh]", "f [Hz]", "I1 [A]"};
}
QStringList Values(int v) {
  return v ? QStringList{"230.5", "231.25", "229.75"} : QStringList{"-1250.5", "123456.78", "50.01", "5.125"};
}

bool SaveRecord(const fs::path& file, int round) {
  // One recorder lives across rounds. Rounds 0, 16, 32 and so on start a new recording, and the
  // rounds between them append a row. Round 17 falls in recording 1, so it writes a row of content
  // 1.
  static TViewRecorder recorder;
  const int recording = round / kRowsPerRecording;
  if (round % kRowsPerRecording == 0)
    return recorder.Start(QString::fromStdString(file.string()), Columns(recording % 2), QLocale::c(), nullptr);
  return recorder.Row(QDateTime::currentDateTime(), Values(recording % 2));
}

std::optional<int> ReadRecord(const fs::path& file, std::string& why) {
  const QString text = QString::fromStdString(ReadFileText(file));
  // A file that does not end in a newline holds a cut line; this check also turns away an empty
  // file.
  if (!text.endsWith('\n')) {
    why = "the file does not end with a whole line: " + text.right(40).toStdString();
    return std::nullopt;
  }
  const QStringList lines = text.left(text.size() - 1).split('\n');
  for (int v : {0, 1}) {
    // The header line picks the content. Every later line must then hold a valid ISO time with
    // milliseconds and exactly that content's values.
    if (lines[0] != TViewRecorder::Line(QStringList{"Time"} + Columns(v), ',')) continue;
    for (int i = 1; i < lines.size(); ++i) {
      QStringList fields = lines[i].split(',');
      const QString time = fields.takeFirst();
      if (fields != Values(v) || !QDateTime::fromString(time, Qt::ISODateWithMs).isValid()) {
        why = Format("line %d is no whole row: ", i + 1) + lines[i].toStdString();
        return std::nullopt;
      }
    }
    return v;
  }
  why = "no header: " + lines[0].toStdString();
  return std::nullopt;
}
#endif

}  // namespace

const std::vector<TSavedFile>& SavedFiles() {
  // The table is built on first call and never changed, so the pointers FindSavedFile returns stay
  // valid for the rest of the process.
  static const std::vector<TSavedFile> table = {
      {"Project", "site.xml", SaveProject, ReadProject},
      {"Preferences", "VekCfg.conf", SavePrefs, ReadPrefs},
      {"Report", "report.xlsx", SaveReportFile, ReadReportFile, false},  // the archive's entries carry the time
      {"Acceptance", "acceptance.xlsx", SaveAcceptanceFile, ReadAcceptanceFile, false},
      {"FirmwarePackage", "VekH9.fwz", SavePackage, ReadPackage},
      {"RepositoryIndex", "contents.ini", SaveIndex, ReadIndex},
      {"ReleaseNotes", "relnotes_1.0.0.html", SaveNotes, ReadNotes},
      {"UpdateLogTrim", "swupdlog.txt", SaveLog, ReadLog},
      {"DeviceBackup", "incomer.json", SaveBackup, ReadBackup},
#ifdef VEK_SAVES_CSV
      {"ViewRecording", "record.csv", SaveRecord, ReadRecord, false},  // rows carry the time
#endif
  };
  return table;
}

std::string AppendedLogEntry(long n) {
  // The text is "entry n " followed by a run of one letter whose length cycles with n % 5. For
  // example, n = 0 gives 100 'a', n = 3 gives 9100 'd', and n = 26 gives 100 'a' again.
  return Format("entry %ld ", n) +
         std::string(static_cast<size_t>(100 + (n % 5) * 3000), 'a' + static_cast<char>(n % 26));
}

const std::vector<TAppendedLog>& AppendedLogs() {
  static const std::vector<TAppendedLog> table = {
      // The update logs: each entry is one open, write and close of the file.
      {"UpdateLog",
       [](const fs::path& folder, long n) {
         TLogFile((folder / "exupdlog.txt").string(), 0, 0, false).WriteText(AppendedLogEntry(n));
       },
       [](const fs::path& folder) {
         TLogFile((folder / "exupdlog.txt").string(), 0, 0, false).WriteText("reopened");
         return folder / "exupdlog.txt";
       },
       16},
      // The communication log: lines go to disk in whole blocks, so a killed run leaves the rest of a line unwritten.
      {"CommunicationLog",
       [](const fs::path& folder, long n) {
         // The folder is set with the first entry only; later entries go on into the same log.
         if (n == 0) SetCommLogDir(folder.string());
         CommLogText(AppendedLogEntry(n));
       },
       [](const fs::path& folder) {
         ResetCommLog();
         SetCommLogDir(folder.string());
         CommLogText("reopened");
         // The file name is read while the log is still set up, before the log is reset and its
         // folder cleared.
         const fs::path file = CommLogFileName();
         ResetCommLog();
         SetCommLogDir("");
         return file;
       },
       14},
  };
  return table;
}

const TAppendedLog* FindAppendedLog(const std::string& kind) {
  // Returns the first entry whose Kind matches. An unknown kind gives nullptr, which save_loop
  // uses to try the other table or to print its usage.
  for (const TAppendedLog& l : AppendedLogs())
    if (l.Kind == kind) return &l;
  return nullptr;
}

const TSavedFile* FindSavedFile(const std::string& kind) {
  for (const TSavedFile& f : SavedFiles())
    if (f.Kind == kind) return &f;
  return nullptr;
}
