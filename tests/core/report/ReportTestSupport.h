// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared pieces of the report tests: the built template, small pictures, inputs and device rows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/base/ResourceLibrary.h"
#include "core/base/ZipReader.h"
#include "core/report/ProjectReport.h"
#include "tests/TestUtil.h"
#include "tests/ZipFixture.h"

namespace reporttest {

// The template as the program finds it: resource 401 of the built resource library.
inline std::string TemplateBytes() {
  TResourceLibrary library;
  std::string error;
  EXPECT_TRUE(library.Open(std::string(VEK_BIN_DIR) + "/VekCfgR.so", &error)) << error;
  return library.GetRawData(kReportTemplateResource).value_or("");
}

// A small archive of (name, contents) pairs, as bytes.
inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  const auto path = std::filesystem::temp_directory_path() / ("vek-zip-" + std::to_string(::getpid()) + ".zip");
  std::vector<TZipFixtureEntry> entries;
  for (const auto& [name, data] : files) entries.push_back({name, data, ""});
  EXPECT_TRUE(MakeStoredZip(path.string(), entries));
  std::string bytes = ReadFileText(path);
  std::filesystem::remove(path);
  return bytes;
}

// One entry of an archive held in memory; "" when it is missing.
inline std::string ZipEntryText(const std::string& archive, const std::string& name) {
  TZipReader zip;
  std::string data;
  const TZipEntry* entry = zip.OpenBuffer(archive) ? zip.Find(name) : nullptr;
  if (!entry || !zip.Read(*entry, "", data)) return "";
  return data;
}

inline void PutBigEndian(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// A w x h PNG (RGB, one colour, a darker frame) made with zlib.
inline std::string MakePng(int w, int h) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += '\0';  // no filter
    for (int x = 0; x < w; ++x) {
      const bool frame = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
      raw += static_cast<char>(frame ? 0x1F : 0x5B);
      raw += static_cast<char>(frame ? 0x4E : 0x9B);
      raw += static_cast<char>(frame ? 0x79 : 0xD5);
    }
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  auto chunk = [](std::string& png, const char* type, const std::string& data) {
    PutBigEndian(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    PutBigEndian(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutBigEndian(header, w);
  PutBigEndian(header, h);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

inline TProjectReportInputs SampleInputs() {
  TProjectReportInputs in;
  in.PlantName = "Plant North";
  in.RecipientCompany = "Recipient Ltd";
  in.RecipientName = "Rita Recipient";
  in.RecipientContact = "rita@example.com";
  in.RecipientAddress = "1 Main Street";
  in.RecipientCountry = "Italy";
  in.EditorCompany = "=SUM(1,2)";  // a text that looks like a formula stays text
  in.EditorName = "Ed Editor";
  in.EditorContact = "+39 02 1234";
  in.EditorAddress = "2 Side Road";
  in.EditorCountry = "France";
  in.ClientName = "Vek configurator";
  in.ProductVersionText = "1.2.3";
  in.CreationDate = WorkbookDate(2026, 12, 14);
  in.Line = {true, false, "Modbus RTU", "", "19200", "even", "1"};
  return in;
}

// n rows; row i is named "Device i+1", every third row a legacy device, row 1 without connection and KTA, odd rows
// without a known firmware version.
inline std::vector<TReportDevice> SampleRows(int n) {
  std::vector<TReportDevice> rows;
  for (int i = 0; i < n; ++i) {
    TReportDevice d;
    d.Name = "Device " + std::to_string(i + 1);
    d.ArticleCode = "M" + std::to_string(i % 16 + 1);
    d.Address = std::to_string(i % 255 + 1);
    d.Description = "Energy meter " + std::to_string(i % 16 + 1);
    d.Connection = i == 1 ? 0 : 0x43;
    d.Kta = i == 1 ? 0 : 5 * (i + 1);
    d.Modern = i % 3 != 2;
    if (i % 2 == 0) d.Firmware = "1.2." + std::to_string(i);  // odd rows: not known
    rows.push_back(d);
  }
  return rows;
}

}  // namespace reporttest
