// SPDX-License-Identifier: GPL-3.0-or-later
#include "updatelib/PackageUpdate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "core/base/FileUtil.h"
#include "core/base/LogFile.h"
#include "core/base/MiscRout.h"
#include "core/devices/Fwz.h"
#include "core/update/UpdateProtocol.h"

namespace fs = std::filesystem;

namespace vekcfgu {

namespace {

// Output longer than 511 characters is cut at the buffer size.
std::string Format(const char* format, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// An id goes into the download path as one segment, whatever it holds.
std::string EncodeSegment(const std::string& id) {
  // Characters other than letters, digits and -_.~ become %XX. For example, "a/b" becomes "a%2Fb",
  // so an id cannot add path segments.
  std::string out;
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += Format("%%%02X", c);
  }
  return out;
}

}  // namespace

// The first pass checks the whole shape before the second pass touches map, so an answer that
// fails it leaves map unchanged.
bool AcceptOffers(const nlohmann::json& answer, TFwzMap& map, int& accepted, std::string& entry, TLogFile& log) {
  if (!answer.is_array()) return false;
  for (const auto& inner : answer)
    if (!inner.is_array()) return false;
  for (const auto& inner : answer) {
    for (const auto& offer : inner) {
      // Entries that are not objects, lack a field, or name an object code outside map are skipped
      // without a log line. A refused file name is the one exception and is logged.
      if (!offer.is_object()) continue;
      const auto product = MemberText(offer, "product");
      if (!product) continue;
      const auto code = static_cast<uint16_t>(std::strtoul(product->c_str(), nullptr, 16) & 0xFFFF);
      const auto it = map.find(code);
      if (it == map.end()) continue;
      TFwz& module = it->second;
      const auto versionText = MemberText(offer, "version");
      const auto version = versionText ? ParsePackedVersion(*versionText) : std::nullopt;
      // An offer must be newer than both the installed version and any offer already accepted for
      // that module. For example, offers 1.3.0 then 1.4.0 leave 1.4.0, while 1.4.0 then 1.3.0 keep
      // 1.4.0.
      if (!version || *version <= module.InstalledVersion || *version <= module.RemoteVersion) continue;
      // Read into locals first: a later offer that fails a check must not spoil one accepted before.
      const auto id = MemberText(offer, "id");
      if (!id) continue;
      const auto fileName = MemberText(offer, "filename");
      if (!fileName) continue;
      if (!IsPlainFileName(*fileName)) {
        log.WriteText("Refused file name from the service: " + FlattenLines(*fileName));
        continue;
      }
      const auto hashText = MemberText(offer, "hash");
      if (!hashText) continue;
      const std::string hash = ToLowerAscii(*hashText);
      // The hash is kept lowercased and must be exactly 32 characters long.
      if (hash.size() != 32) continue;
      const auto sizeText = MemberText(offer, "filesize");
      if (!sizeText) continue;
      long long size = 0;
      if (!ParseInt(*sizeText, size)) size = 0;
      // A size that does not parse becomes 0 and is skipped. Accepted sizes run from 1 to 0x200000
      // bytes.
      if (size <= 0 || size > kMaxPackageSize) continue;  // negative refused here already
      // A flag counts only when it is the JSON boolean true. A missing flag compares as null and
      // is false.
      const bool preRelease = offer.value("preRelease", nlohmann::json()) == true;
      const bool internal = offer.value("internal", nlohmann::json()) == true;
      module.Id = *id;
      module.FileName = *fileName;
      module.Hash = hash;
      module.FileSize = size;
      module.RemoteVersion = *version;
      ++accepted;
      // The packed version is shown one byte per part: 0x010203 prints as 1.2.3.
      entry += Format("\n. %04x\n  - version: %u.%u.%u", code, *version >> 16, (*version >> 8) & 255, *version & 255);
      if (preRelease || internal) entry += Format("\n  - flags: %s %s", preRelease ? "pr" : "-", internal ? "i" : "-");
      entry += "\n  - file name: " + module.FileName + "\n  - file size: " + std::to_string(module.FileSize) +
               "\n  - hash: " + module.Hash;
    }
  }
  return true;
}

// Reads the staged file, limited to kMaxPackageSize, and writes it with nothing to replace.
bool InstallPackage(const std::string& staged, const std::string& destination, std::string* error) {
  std::string data;
  return ReadWholeFile(staged, data, kMaxPackageSize, error) && InstallPackageData(data, destination, {}, error);
}

bool InstallPackageData(const std::string& data, const std::string& destination, const std::string& replaced,
                        std::string* error) {
  std::error_code ec;
  // Falls back to a plain atomic write when there is no old package, when the old one has the same
  // path, or when it is no longer a regular file.
  if (replaced.empty() || fs::path(replaced) == fs::path(destination) || !fs::is_regular_file(replaced, ec))
    return AtomicWriteFile(destination, data, error);
  // Two atomic steps, each leaving one package of the module: new bytes under the old name, then the new name.
  if (!AtomicWriteFile(replaced, data, error)) return false;
  // rename replaces any file already at destination. If it fails, the new bytes stay under the old
  // name, so the module still has one package.
  if (::rename(replaced.c_str(), destination.c_str()) != 0) {
    if (error) *error = "cannot rename " + replaced + " to " + destination + ": " + LastErrorText();
    return false;
  }
  const std::string dir = fs::path(destination).parent_path().string();
  // Syncing the folder makes the rename itself durable. A folder that cannot be opened is passed
  // over, and the install still counts as done.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

// Loads the package with the password and compares its object code and version with the offer.
std::string CheckOfferedPackage(const std::string& data, const std::string& password, uint16_t objCode,
                                uint32_t version) {
  ::TFwz package;
  std::string error;
  if (!package.LoadBuffer(data, password, &error)) return error;
  if (package.ObjectCode != objCode)
    return Format("it is a package for object code 0x%04hx, not 0x%04hx", package.ObjectCode, objCode);
  if (package.PackageVersion != version)
    return "it holds version " + PackedVersionText(package.PackageVersion) + ", not the offered " +
           PackedVersionText(version);
  return {};
}

int UpdatePackagesFromService(const TPackageUpdateParams& params, TFwzMap& map, TLogFile& log) {
  log.WriteText("Start checking remote storage " + params.Client.ServiceUrl);
  std::vector<uint16_t> codes;
  // std::map iterates in key order, so codes are sent in ascending order.
  for (const auto& [code, module] : map) codes.push_back(code);
  const std::string body = BuildPackageCheckRequest(params.Brand, codes);
  const std::string token = MakeRequestToken(body);
  auto client = TUpdateHttpClient::Create(params.Client, &log);
  if (!client) return 3;
  log.WriteText("Check for updated versions");
  const TPostResult check = client->PostWithAttempts("v1/update/check", body, token, &log);
  if (!check.Ok) return 2;
  // Status 204 returns 1, the same as an answer with no accepted offer.
  if (check.Status == 204) {  // the service's "nothing newer"
    log.WriteText("-> No updated files found");
    return 1;
  }

  std::string entry = "Parse response";
  int accepted = 0;
  const auto answer = ParseServiceJson(check.Answer);
  // Service JSON that does not parse and a wrong answer shape both return 2.
  if (!answer || !AcceptOffers(*answer, map, accepted, entry, log)) {
    log.WriteText(entry + "\n-> Invalid response format");
    return 2;
  }
  if (accepted == 0) {
    log.WriteText(entry + "\n-> No updated files found");
    return 1;
  }
  log.WriteText(entry);
  log.WriteText("-> " + std::to_string(accepted) + " updated files found");

  // The work folder starts empty, so that only this run's verified downloads are ever installed.
  const fs::path work = fs::path(params.StorageDir) / "fwz";
  std::error_code ec;
  // Errors of remove_all and create_directories are not checked one by one; is_directory below
  // decides. An empty StorageDir is refused, because "fwz" would then lie under the current
  // folder.
  if (fs::exists(work, ec)) fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (params.StorageDir.empty() || !fs::is_directory(work, ec)) {
    log.WriteText("Prepare storage folder: KO, it does not exists");
    return 2;
  }
  log.WriteText(std::string("Prepare storage folder: ") + (fs::is_empty(work, ec) ? "OK" : "OK, it is not empty"));

  log.WriteText("Start download updated versions");
  int installed = 0;
  for (const auto& [code, module] : map) {
    // A RemoteVersion of 0 means no offer was accepted for this module.
    if (module.RemoteVersion == 0) continue;
    log.WriteText(". Download " + module.FileName);
    // FileName passed IsPlainFileName in AcceptOffers, so the staged file stays inside the work
    // folder.
    const std::string staged = (work / module.FileName).string();
    // The download uses the module's offered id and the token returned by the check, and is
    // verified against the offered size and hash.
    const TDownloadResult d = client->DownloadAndVerify("v1/update/download/" + EncodeSegment(module.Id), check.Token,
                                                        staged, module.FileSize, module.Hash);
    log.WriteText(Format("  -> Downloaded %lld bytes, expected %lld", static_cast<long long>(d.Received),
                         static_cast<long long>(module.FileSize)));
    if (!d.Transferred) {
      log.WriteText("  -> Download error (Exception: " + FlattenLines(d.Error) + ")");
      continue;
    }
    if (!d.SizeOk) {
      log.WriteText("  -> File size is wrong");
      continue;
    }
    if (!d.HashOk) {
      log.WriteText("  -> File is corrupted");
      continue;
    }
    // Only the package that was offered goes in: the module's object code and the offered version.
    std::string data, error;
    // The staged file is read back so its contents, not just its hash, can be matched to the
    // offer.
    if (!ReadWholeFile(staged, data, kMaxPackageSize, &error)) {
      log.WriteText("  -> Package refused: " + FlattenLines(error));
      fs::remove(staged, ec);
      continue;
    }
    if (const std::string why = CheckOfferedPackage(data, params.Password, code, module.RemoteVersion); !why.empty()) {
      log.WriteText("  -> Package refused: " + FlattenLines(why));
      fs::remove(staged, ec);
      continue;
    }
    const std::string destination = (fs::path(params.FirmwareDir) / module.FileName).string();
    // The installed path is what gets replaced. For example, with m_1.2.fwz installed and
    // m_1.3.fwz offered, the bytes go to m_1.2.fwz first and are then renamed to m_1.3.fwz.
    const bool ok = InstallPackageData(data, destination, module.InstalledPath, &error);
    log.WriteText("  -> Move file to " + destination + ": " + (ok ? std::string("OK") : FlattenLines(error)));
    // The staged copy is removed whether or not the install succeeded.
    fs::remove(staged, ec);
    if (!ok) continue;
    ++installed;
    // Packages of the module that an earlier install under another name left behind.
    for (const std::string& older : module.OlderPaths) {
      // An older path equal to the destination now holds the new package, so it is kept.
      if (fs::path(older) == fs::path(destination)) continue;
      const bool removed = fs::remove(older, ec);
      log.WriteText("  -> Remove older package " + older + ": " + (removed ? std::string("OK") : ec.message()));
    }
  }
  // Failed downloads, refusals and failed installs all count as none installed when no other
  // module succeeds, which gives 1.
  return installed > 0 ? 0 : 1;
}

}  // namespace vekcfgu
