// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/BootLoader.h"

#include <zlib.h>

#include <cstring>

#include "core/base/DeviceConstants.h"

namespace sim {
namespace {

// Modbus exception codes sent in refusals: 3 is an illegal data value, 4 a server device failure.
constexpr uint8_t kIllegalValue = 3, kDeviceFailure = 4;
// The devices' flash windows for their application image.
constexpr uint32_t kModernBase = 0x00010000, kModernSize = 0x40000;
// The legacy window spans 0x8000 up to 0x20000, the modern one 0x10000 up to 0x50000.
constexpr uint32_t kLegacyBase = 0x8000, kLegacySize = 0x18000;

// Big-endian: bytes 12 34 56 78 give 0x12345678.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// zlib's CRC-32 from its initial value, so it matches a CRC-32 the sender computes over the same
// bytes.
uint32_t Crc32(const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(length)));
}

// The answer becomes the function code with its high bit set, then the code; it returns true
// because a refusal is still an answer to send.
bool Refuse(uint8_t fc, uint8_t code, std::vector<uint8_t>& answer) {
  answer = {static_cast<uint8_t>(fc | 0x80), code};
  return true;
}

}  // namespace

void TBootLoader::Setup(bool legacy, uint8_t imageId, uint16_t objectCode, uint32_t bootVersion) {
  Legacy = legacy;
  ImageId = imageId;
  ObjectCode = objectCode;
  BootVersion = bootVersion;
  FlashBase = legacy ? kLegacyBase : kModernBase;
  FlashSize = legacy ? kLegacySize : kModernSize;
}

// Returns true when answer is to be sent; false only at the BreakAt block, where the device stays
// silent.
bool TBootLoader::Handle(const uint8_t* pdu, size_t length, std::vector<uint8_t>& answer) {
  const uint8_t fc = pdu[0];
  if (length < 2) return Refuse(fc, kIllegalValue, answer);
  const uint8_t step = pdu[1];
  answer = {fc, step};
  if (step == kBootEnter) {
    // Seven bytes: function, step, key (2), image id, object code (2).
    if (length != 7 || (pdu[2] << 8 | pdu[3]) != kBootEnterKey || pdu[4] != ImageId ||
        (pdu[5] << 8 | pdu[6]) != ObjectCode)
      return Refuse(fc, kIllegalValue, answer);
    // Entering takes effect only in AfterAnswer, so this answer still goes out from the
    // application.
    if (!InBoot) PendingEnter = true;
    answer.insert(answer.end(), {static_cast<uint8_t>(BootVersion >> 16), static_cast<uint8_t>(BootVersion >> 8),
                                 static_cast<uint8_t>(BootVersion)});
    return true;
  }
  if (!InBoot) return Refuse(fc, kIllegalValue, answer);
  switch (step) {
    case kBootStart: {
      // Fourteen bytes: function, step, base (4), size (4), expected CRC (4).
      if (length != 14) return Refuse(fc, kIllegalValue, answer);
      const uint32_t base = Get32(pdu + 2), size = Get32(pdu + 6);
      if (base != FlashBase || size == 0 || size > FlashSize) return Refuse(fc, kIllegalValue, answer);
      Flash.assign(size, 0xFF);
      ExpectedCrc = Get32(pdu + 10);
      Written = 0;
      NextBlock = 0;
      Verified = false;
      if (Legacy) ImageValid = false;  // its only image is gone from here on
      return true;
    }
    case kBootBlock: {
      // Five header bytes, n data bytes and a 4-byte CRC: n = 64 gives 73; n = 0 gives the minimum
      // 9.
      if (length < 9 || length != 5u + pdu[4] + 4 || Flash.empty()) return Refuse(fc, kIllegalValue, answer);
      const uint32_t block = static_cast<uint32_t>(pdu[2] << 8 | pdu[3]);
      const size_t n = pdu[4];
      if (Get32(pdu + 5 + n) != Crc32(pdu + 5, n)) return Refuse(fc, kIllegalValue, answer);
      // With Corrupt set, the BreakAt block is accepted but written with one bit flipped instead.
      if (BreakAt >= 0 && block >= static_cast<uint32_t>(BreakAt) && !Corrupt) return false;
      answer.insert(answer.end(), {pdu[2], pdu[3]});
      // A repeat of the last accepted block is acknowledged again without writing it twice.
      if (block + 1 == NextBlock) return true;  // our answer was lost: the block is here already
      // Blocks must arrive in order and stay within the size given at start.
      if (block != NextBlock || Written + n > Flash.size()) return Refuse(fc, kIllegalValue, answer);
      std::memcpy(&Flash[Written], pdu + 5, n);
      if (Corrupt && static_cast<int>(block) == BreakAt) Flash[Written] ^= 0x01;  // a bit lost in the flash
      Written += n;
      ++NextBlock;
      Verified = false;
      return true;
    }
    case kBootVerify: {
      const uint32_t crc = Crc32(Flash.data(), Flash.size());
      // Verified needs every byte written and the CRC sent at start; any later block clears it.
      Verified = !Flash.empty() && Written == Flash.size() && crc == ExpectedCrc;
      answer.insert(answer.end(), {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                   static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc),
                                   static_cast<uint8_t>(Verified ? 1 : 0)});
      return true;
    }
    case kBootRun:
      if (!Verified) return Refuse(fc, kIllegalValue, answer);
      PendingRun = true;
      return true;
    case kBootLeave:
      if (!ImageValid) return Refuse(fc, kDeviceFailure, answer);
      PendingLeave = true;
      return true;
    default: return Refuse(fc, kIllegalValue, answer);
  }
}

// Applies the steps deferred by Handle after their answer is sent; returns true when run started
// the image, with newVersion from header bytes 7 to 9 when the magic matches, else 0.
bool TBootLoader::AfterAnswer(uint32_t& newVersion) {
  bool started = false;
  if (PendingEnter) InBoot = true;
  if (PendingRun) {
    InBoot = false;
    ImageValid = true;
    started = true;
    newVersion = 0;
    if (Flash.size() >= kImageHeaderSize && std::memcmp(Flash.data(), kImageMagic, sizeof kImageMagic) == 0)
      newVersion = static_cast<uint32_t>(Flash[7]) << 16 | static_cast<uint32_t>(Flash[8]) << 8 | Flash[9];
    Flash.clear();
  }
  if (PendingLeave) InBoot = false;
  PendingEnter = PendingRun = PendingLeave = false;
  return started;
}

void TBootLoader::PowerCycle() {
  PendingEnter = PendingRun = PendingLeave = false;
  // Without a valid image the device comes back up in boot.
  if (ImageValid) InBoot = false;
  Flash.clear();
  Verified = false;
}

}  // namespace sim
