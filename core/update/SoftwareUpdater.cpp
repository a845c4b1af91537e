// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/SoftwareUpdater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/base/FileUtil.h"
#include "core/base/FmtException.h"
#include "core/base/IniFile.h"
#include "core/base/MiscRout.h"
#include "core/base/NamedMutex.h"
#include "core/base/ResourceLibrary.h"
#include "core/base/VersionInfo.h"
#include "core/update/UpdateClient.h"
#include "core/update/UpdateProtocol.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Indexed by the reason number Sanitize gives, 1 to 6; entry 0 is never printed, because reason 0
// keeps the file.
constexpr const char* kReasonTexts[] = {"",
                                        "unmatched internal name",
                                        "outdated version",
                                        "unindexed file",
                                        "index does not contain hash",
                                        "unable to calculate file hash",
                                        "file is corrupted"};

// A version whose text is V gets relnotes_V.html next to its installer.
std::string NotesName(const TSwVersion& version) { return "relnotes_" + version.VersionText() + ".html"; }

// symlink_status makes a dangling link count as present, and the removal then deletes the link
// itself. The result is "--" when nothing is there, otherwise "OK" or "KO".
const char* RemoveText(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return "--";
  return fs::remove(path, ec) ? "OK" : "KO";
}

// MD5 of what an open file holds, read through the descriptor that will be started.
std::string Md5HexOfFd(int fd) {
  // Every failure returns an empty string; an empty string never equals a non-empty index hash, so
  // callers treat it as a mismatch.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return {};
  }
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread uses its own offset and leaves the file position alone. Interrupted reads are retried;
    // any other error discards the digest.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      EVP_MD_CTX_free(ctx);
      return {};
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n));
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  // Lowercase, two characters per byte, so MD5's 16 bytes give 32 characters.
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Starts the open executable detached (its own session, not our child) without a shell. True once exec succeeded.
bool StartDetached(int fd, const std::vector<std::string>& args) {
  // argv is built before fork so the child does no allocation; its pointers stay valid because
  // args outlives the call.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int status[2];
  // O_CLOEXEC closes the write end in the grandchild as soon as exec succeeds; that silent close
  // is the success signal.
  if (::pipe2(status, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (child == 0) {
    ::close(status[0]);
    ::setsid();
    // Double fork: the intermediate child exits at once, so the grandchild is reparented and never
    // becomes a zombie of this process. A failed second fork makes the child exit with 1.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::fexecve(fd, argv.data(), environ);
    const int e = errno;
    (void)!::write(status[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(status[1]);
  int childStatus = 0;
  // Only the intermediate child is reaped; it exits right away, so this does not wait for the
  // installer.
  while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  // This returns 0 only because the parent closed its own write end above. Otherwise it would
  // block until an errno arrives.
  while ((n = ::read(status[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  // The pipe closes without a word when exec replaced the grandchild.
  return WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0 && n == 0;
}

}  // namespace

// Looks for the program path, and its canonical form when that differs, as a whole line of any
// .list file. For example, a /usr/bin/prog link to /opt/prog/prog is found under either name. An
// unreadable folder gives false.
bool IsPackageManagedInstallation(const std::string& programFilePath, const std::string& dpkgInfoDir) {
  std::error_code ec;
  std::vector<std::string> names = {programFilePath};
  const fs::path canonical = fs::canonical(programFilePath, ec);
  if (!ec && canonical.string() != programFilePath) names.push_back(canonical.string());
  for (fs::directory_iterator it(dpkgInfoDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".list") continue;
    std::ifstream in(it->path());
    for (std::string line; std::getline(in, line);)
      if (std::find(names.begin(), names.end(), line) != names.end()) return true;
  }
  return false;
}

TSoftwareUpdater::TSoftwareUpdater(const TConfig& config, bool enabled, std::string programFilePath)
    : Enabled(enabled), ProgramFilePath(std::move(programFilePath)), Config(config) {}

// Request 1 with flags 3 makes the next Run check at once and notify both targets. A cache value
// of -1 forces package detection again. Only the fields other threads read are cleared under Lock.
void TSoftwareUpdater::Reset() {
  State = 0;
  CheckResult = 0;
  Request = 1;
  NotifyFlags = 3;
  LastRun = {};
  BestVersion = {};
  BestInstaller.clear();
  std::lock_guard guard(Lock);
  Installers.clear();
  Message.clear();
  AvailableVersion.clear();
  PackageManagedCache = -1;
}

std::string TSoftwareUpdater::AvailableVersionText() const {
  std::lock_guard guard(Lock);
  return AvailableVersion;
}

bool TSoftwareUpdater::PackageManaged() {
  // The dpkg lists are scanned at most once per Reset: -1 means unknown, 0 means no, 1 means yes.
  if (PackageManagedCache < 0) PackageManagedCache = IsPackageManagedInstallation(ProgramFilePath, DpkgInfoDir) ? 1 : 0;
  return PackageManagedCache == 1;
}

std::string TSoftwareUpdater::StateMessage() const {
  std::lock_guard guard(Lock);
  return Message;
}

void TSoftwareUpdater::SetStateMessage(const std::string& text) {
  std::lock_guard guard(Lock);
  Message = text;
}

void TSoftwareUpdater::Run() {
  if (!Enabled) return;
  const auto now = Clock->Now();
  // A CheckPeriodDays of 0 turns off automatic checks, though explicit requests still run.
  // Otherwise the first pass checks at once, and later passes check after CheckPeriodDays times 24
  // hours; for example, 7 days means 168 hours after the last run.
  if (Request == 0 && CheckPeriodDays != 0 &&
      (LastRun == TClock::time_point{} || now - LastRun >= std::chrono::hours(24) * CheckPeriodDays)) {
    Request = 1;
    NotifyFlags = 3;
  }
  const int32_t mode = Request, flags = NotifyFlags;
  if (mode == 0) return;
  TNamedMutex mutex(Config.PublisherName, kSoftwareMutexName);
  if (!mutex.Held()) return;  // another program of the publisher updates: tried again on the next pass

  // 3 while the pass runs; it ends as 1, 2, 4 or 5, and goes through 100 to 200 during a download.
  State = 3;
  CheckResult = 0;
  std::vector<TUpdateNotice> notices;
  {
    TLogFile log(Config.SwUpdateDir.empty() ? std::string() : (fs::path(Config.SwUpdateDir) / "swupdlog.txt").string(),
                 5242880, 1048576, true);
    log.WriteText("\n***** Software update thread execution *****\nClient name: " + Config.ClientName + " " +
                  Config.ProductVersionText + "\nPublisher name: " + Config.PublisherName);
    // GatherProductInfo has already set State 1 and the message, so nothing more is done or sent.
    if (!GatherProductInfo(log)) {
    } else if (PackageManaged()) {
      // The package manager owns the program's files: tell the user about a newer version, never fetch one.
      log.WriteText("Installed by the package manager: the check only tells about a newer version");
      // Mode 3 skips the network: only the state and the notice are refreshed. CheckResult is 1 on
      // success and 2 on failure.
      if (mode != 3) CheckResult = CheckOnly(log) ? 1 : 2;
      // 5 while a newer version is known from this check or an earlier one, 2 otherwise.
      State = AvailableVersionText().empty() ? 2 : 5;
      TUpdateNotice notice;
      notice.ProductName = Utf8ToUtf16(ProductName);
      notice.TargetClientId = ProductId;
      notice.SenderClientId = Config.ClientId;
      notice.State = State;
      notice.Value = mode;
      notices.push_back(notice);
    } else if (mode == 3 || Sanitize(log, false)) {
      if (mode != 3) CheckResult = CheckAndDownload(log) ? 1 : 2;
      Finish(log, mode, notices);
    }
  }
  // Sent only after the log block has closed; with no SendNotice set, they are dropped.
  for (const TUpdateNotice& n : notices)
    if (SendNotice) SendNotice(n, flags);
  // A request made while this run went on stays for the next pass.
  int32_t done = mode;
  // For example, if this pass ran for mode 1 and the UI set Request to 2 meanwhile, the exchange
  // fails and 2 remains. A second request of the same mode made meanwhile is absorbed.
  Request.compare_exchange_strong(done, 0);
  LastRun = Clock->Now();
}

bool TSoftwareUpdater::GatherProductInfo(TLogFile& log) {
  const std::string entry = "Gathering info for product " + Config.ClientName;
  ProductName = Config.ClientName;
  ProductId = Config.ClientId;
  ProductUpdateName = Config.ClientUpdateName;
  RepositoryDir = Config.SwUpdateDir;
  Channels = Config.UpdateChannels;
  CurrentVersion = TSwVersion(ProgramFilePath);
  if (CurrentVersion.Version == 0) {
    log.WriteText(entry + "\n-> KO, product version not found or invalid");
    SetStateMessage("Unable to get product data");
    State = 1;
    return false;
  }
  log.WriteText(entry + "\n-> " + ProductName + "/" + std::to_string(ProductId) + "/" + ProductUpdateName + ", " +
                CurrentVersion.VersionText() + ", " + Format("%02x", Channels));
  return true;
}

bool TSoftwareUpdater::Sanitize(TLogFile& log, bool checkOnly) {
  State = 3;
  std::error_code ec;
  // A missing repository fails before the log is trimmed or the index is touched.
  if (RepositoryDir.empty() || !fs::is_directory(RepositoryDir, ec)) {
    SetStateMessage("Unable to access local repository");
    State = 1;
    return false;
  }
  log.Trim();
  BestVersion = {};
  BestInstaller.clear();
  const fs::path repository(RepositoryDir);
  const std::string indexPath = (repository / kRepositoryIndexName).string();
  TIniFile index;
  // The load result is ignored: a missing index acts as empty, so every installer gets reason 3
  // and is purged.
  index.Load(indexPath);
  log.WriteText((checkOnly ? "Start checking local directory " : "Start sanitizing local storage directory ") +
                RepositoryDir);

  std::vector<fs::path> files;
  // Only regular files with the installer extension count; links are skipped, because
  // symlink_status does not follow them. An iteration error silently ends the scan.
  for (fs::directory_iterator it(repository, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == kInstallerExtension && it->symlink_status(ec).type() == fs::file_type::regular)
      files.push_back(it->path());
  // Sorting by name makes the log repeatable and settles ties: among equal versions, the first
  // name wins, because a replacement must be strictly greater.
  std::sort(files.begin(), files.end());

  std::vector<std::pair<std::string, std::pair<TSwVersion, int>>> purge;
  std::string scan = "Scan directory";
  const std::string internalName = Config.PublisherUpdateName + ";" + ProductUpdateName;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string(), path = file.string();
    const TSwVersion version(path);
    const std::string fileInternalName = GetVersionInfoString(path, "InternalName", 0);
    scan += "\n. " + name + "\n  IN: " + fileInternalName + " - PV: " + version.VersionText();
    const std::string hash = index.Get(name, "Hash").value_or("");
    int reason = 0;
    // The first failing check decides the reason. For example, a file with the right internal name
    // and a newer version but no index section gets 3. The costly MD5 is computed only for files
    // that pass the cheaper checks.
    if (fileInternalName != internalName)
      reason = 1;
    else if (!(version > CurrentVersion))
      reason = 2;
    else if (!index.HasSection(name))
      reason = 3;
    else if (hash.empty())
      reason = 4;
    else if (const std::string md5 = Md5HexFile(path); md5.empty())
      reason = 5;
    else if (!EqualsNoCase(md5, hash))
      reason = 6;
    if (reason == 0) {
      if (version > BestVersion) {
        BestVersion = version;
        BestInstaller = path;
      }
    } else {
      // Every rejected installer is deleted together with its release notes, and its index section
      // is erased.
      purge.push_back({name, {version, reason}});
    }
  }
  if (!files.empty()) log.WriteText(scan);

  if (!purge.empty()) {
    std::string entry = "Purge files";
    for (const auto& [name, info] : purge) {
      const char* r1 = RemoveText(repository / name);
      const char* r2 = RemoveText(repository / NotesName(info.first));
      entry += "\n. " + name + "\n  -> " + kReasonTexts[info.second] + ", " + r1 + ", " + r2;
      index.EraseSection(name);
    }
    log.WriteText(entry);
  }
  // Saved even when nothing was purged.
  index.Save(indexPath);
  return true;
}

// Returns the client only after a successful post, so the caller can download through the same
// client; it is null when the client cannot be made or the post fails.
std::unique_ptr<TUpdateHttpClient> TSoftwareUpdater::PostCheck(TLogFile& log, const TSwVersion& latest,
                                                               TPostResult& answer) {
  log.WriteText("Start checking remote storage " + Config.UpdateServiceUrl);
  const std::string body =
      BuildSoftwareCheckRequest(Config.PublisherUpdateName, ProductUpdateName, latest.Text, latest.Revision, Channels);
  const std::string token = MakeRequestToken(body);
  TUpdateClientSettings settings;
  settings.ServiceUrl = Config.UpdateServiceUrl;
  settings.CaFile = Config.UpdateCaFile;
  settings.UserAgent = Config.ClientName + "/" + Config.ProductVersionText;
  settings.Clock = Clock;
  auto client = TUpdateHttpClient::Create(settings, &log);
  if (!client) return nullptr;
  log.WriteText("Check for an updated version");
  answer = client->PostWithAttempts("update/check", body, token, &log);
  if (!answer.Ok) return nullptr;
  return client;
}

bool TSoftwareUpdater::CheckAndDownload(TLogFile& log) {
  TPostResult answer;
  // Asks relative to the best installer already in the repository, if there is one, so a version
  // already downloaded is not offered again.
  const auto client = PostCheck(log, BestVersion.Version != 0 ? BestVersion : CurrentVersion, answer);
  if (!client) return false;
  // 204 means nothing newer, and counts as a successful check.
  if (answer.Status == 204) {
    log.WriteText("-> No update available");
    return true;
  }
  const auto offer = ParseSoftwareCheckAnswer(answer.Answer);
  // Only a plain installer name is joined to the repository: nothing may land outside it or escape its scan.
  if (!offer || !IsPlainFileName(offer->FileName) || !offer->FileName.ends_with(kInstallerExtension) ||
      offer->FileName.size() == std::string_view(kInstallerExtension).size()) {
    log.WriteText("-> Invalid response format");
    return false;
  }
  const TSwVersion version(offer->AvailableVersion, offer->AvailableVersion, offer->Revision);
  log.WriteText(
      Format("-> Updated version available\n   . version: %s\n   . file name: %s\n   . file size: %lld\n"
             "   . hash: %s",
             version.VersionText().c_str(), offer->FileName.c_str(), static_cast<long long>(offer->FileSize),
             offer->Hash.c_str()));

  log.WriteText("Download " + offer->FileName);
  const fs::path repository(RepositoryDir);
  // State 100 to 200 shows the download percentage; for example, 3 MB of 12 MB gives 125. std::min
  // caps any overshoot at 200, and an unknown total leaves State unchanged.
  State = 100;
  const auto progress = [this](int64_t received, int64_t total) {
    // Returning false asks the download to stop; Terminated is the hook the updater thread sets.
    if (Terminated && Terminated()) return false;
    if (total > 0) State = static_cast<int32_t>(100 + (100 * std::min(received, total)) / total);
    return true;
  };
  const TDownloadResult d = client->DownloadAndVerify(
      "update/download", answer.Token, (repository / offer->FileName).string(), offer->FileSize, offer->Hash, progress);
  // Logged before the checks, so partial downloads are recorded too.
  log.WriteText(Format("-> Downloaded %lld bytes, expected %lld", static_cast<long long>(d.Received),
                       static_cast<long long>(offer->FileSize)));
  if (!d.Transferred) {
    log.WriteText("-> Download error (Exception: " + FlattenLines(d.Error) + ")");
    return false;
  }
  if (!d.SizeOk) {
    log.WriteText("-> File size is wrong");
    return false;
  }
  if (!d.HashOk) {
    log.WriteText("-> File is corrupted");
    return false;
  }
  const std::string indexPath = (repository / kRepositoryIndexName).string();
  TIniFile index;
  index.Load(indexPath);
  // Written only after the size and hash have been verified, so the next Sanitize keeps this
  // installer with reason 0.
  index.Set(offer->FileName, "Hash", offer->Hash);
  // The size too: the installer is checked against both once more just before it is started.
  index.Set(offer->FileName, "Size", std::to_string(offer->FileSize));
  index.Save(indexPath);
  log.WriteText("-> Installer downloaded successfully, index file updated");

  const std::string notes = NotesName(version);
  log.WriteText("Saving release notes");
  // Empty notes or a failed write remove any older notes file of the same version, so stale notes
  // are never shown.
  if (!offer->ReleaseNotes.empty() && AtomicWriteFile((repository / notes).string(), offer->ReleaseNotes)) {
    log.WriteText("-> Release notes in " + notes);
  } else {
    std::error_code ec;
    fs::remove(repository / notes, ec);
    log.WriteText("-> No release notes");
  }
  return true;
}

// The same post as CheckAndDownload, but always against the current version, and it never
// downloads. A 204 answer clears AvailableVersion.
bool TSoftwareUpdater::CheckOnly(TLogFile& log) {
  TPostResult answer;
  if (!PostCheck(log, CurrentVersion, answer)) return false;
  std::string available;
  if (answer.Status == 204) {
    log.WriteText("-> No update available");
  } else {
    const auto offer = ParseSoftwareCheckAnswer(answer.Answer);
    // An invalid answer leaves the earlier AvailableVersion in place.
    if (!offer) {
      log.WriteText("-> Invalid response format");
      return false;
    }
    const TSwVersion version(offer->AvailableVersion, offer->AvailableVersion, offer->Revision);
    available = version.DisplayText(true);
    log.WriteText("-> Updated version available\n   . version: " + version.VersionText() +
                  "\n-> Not downloaded: the package manager installs it");
  }
  std::lock_guard guard(Lock);
  AvailableVersion = available;
  return true;
}

void TSoftwareUpdater::Finish(TLogFile& log, int32_t mode, std::vector<TUpdateNotice>& notices) {
  // The check-only rescan includes an installer just downloaded and picks BestVersion among
  // everything present.
  if (!Sanitize(log, true)) return;
  {
    std::lock_guard guard(Lock);
    // Erased first, so when no installer remains, FindInstaller fails for this product.
    Installers.erase(ProductName);
    if (BestVersion.Version != 0) Installers[ProductName] = TInstaller{ProductId, BestVersion, BestInstaller};
  }
  State = BestVersion.Version != 0 ? 4 : 2;
  TUpdateNotice notice;
  notice.ProductName = Utf8ToUtf16(ProductName);
  notice.TargetClientId = ProductId;
  notice.SenderClientId = Config.ClientId;
  notice.State = State;
  notice.Value = mode;
  notices.push_back(notice);
}

bool TSoftwareUpdater::FindInstaller(const std::string& productName, TInstaller& installer) const {
  std::lock_guard guard(Lock);
  // The configuration, not the fields a run of the updater thread rewrites.
  const auto it = Installers.find(productName.empty() ? Config.ClientName : productName);
  if (it == Installers.end()) return false;
  installer = it->second;
  return true;
}

std::string TSoftwareUpdater::InstallerVersionText(const std::string& productName, int form) const {
  TInstaller installer;
  if (!FindInstaller(productName, installer)) return {};
  // Form 0 and form 1 give the two display texts; any other value gives the plain version text.
  if (form == 0) return installer.Version.DisplayText(false);
  if (form == 1) return installer.Version.DisplayText(true);
  return installer.Version.VersionText();
}

std::string TSoftwareUpdater::ReleaseNotesPath(const std::string& productName) const {
  TInstaller installer;
  if (!FindInstaller(productName, installer)) return {};
  // Found only when it lies next to the installer and is a regular file.
  const fs::path notes = fs::path(installer.Path).parent_path() / NotesName(installer.Version);
  std::error_code ec;
  return fs::is_regular_file(notes, ec) ? notes.string() : std::string();
}

bool TSoftwareUpdater::Install(const std::string& productName, bool run) {
  // Never over files the package manager owns.
  if (IsPackageManagedInstallation(ProgramFilePath, DpkgInfoDir)) return false;
  TInstaller installer;
  if (!FindInstaller(productName, installer)) return false;
  const fs::path path(installer.Path), repository = fs::path(Config.SwUpdateDir).lexically_normal();
  // Only an installer of the repository itself, never one a link or a changed index points elsewhere.
  if (Config.SwUpdateDir.empty() || path.parent_path().lexically_normal() != repository ||
      path.extension() != kInstallerExtension)
    return false;
  TIniFile index;
  if (!index.Load((repository / kRepositoryIndexName).string())) return false;
  const std::string name = path.filename().string();
  const std::string hash = index.Get(name, "Hash").value_or("");
  long long size = -1;
  // Both a hash and a parsable size are required; Sanitize keeps installers that have only a hash,
  // but those are never started.
  if (hash.empty() || !ParseInt(index.Get(name, "Size").value_or(""), size)) return false;

  // O_NOFOLLOW refuses a link as the last path component. The size, hash and start all use this
  // one descriptor, so the bytes checked are the bytes that are executed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size && EqualsNoCase(Md5HexOfFd(fd), hash) &&
            ::fchmod(fd, 0700) == 0;
  if (ok) {
    std::vector<std::string> args{path.string(), "/upgrade"};
    // /run is added only when asked for; /upgrade is always passed.
    if (run) args.push_back("/run");
    ok = StartDetached(fd, args);
  }
  ::close(fd);
  return ok;
}
