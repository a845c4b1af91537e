// SPDX-License-Identifier: GPL-3.0-or-later
// The devices' boot loader, request by request, built by hand from the protocol description.
#include <gtest/gtest.h>
#include <zlib.h>

#include "core/base/DeviceConstants.h"
#include "sim/SimDevice.h"

using namespace sim;

namespace {

using Bytes = std::vector<uint8_t>;

// Loaded once from the profile folder and shared by every TBootDevice in these tests.
const TProfileLibrary& Library() {
  static const TProfileLibrary library(VEK_SIM_PROFILE_DIR);
  return library;
}

// Writes big-endian, high byte first: 0x12345678 goes out as 12 34 56 78.
void Put32(Bytes& b, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(x >> s));
}
// zlib's CRC-32 of the whole buffer, started from crc32's own initial value. Start sends it for
// the image and Block for each piece.
uint32_t Crc(const Bytes& b) { return uint32_t(crc32(crc32(0, Z_NULL, 0), b.data(), uInt(b.size()))); }

struct TBootDevice {
  // The line speed is set to 19200 so the tests can check that the device comes back to it after
  // leaving the boot loader.
  explicit TBootDevice(uint16_t objectCode) : Device(Make(objectCode), 1, nullptr, TSimClock::now(), 1.0) {
    Device.SetLineBaud(19200);
  }
  // Every device sits at address 5 with firmware version 0x010203, the value the modern test still
  // expects after a leave without an update.
  static TDeviceConfig Make(uint16_t objectCode) {
    TDeviceConfig c;
    c.ObjectCode = objectCode;
    c.Profile = Library().ByObjectCode(objectCode);
    c.Address = 5;
    c.FwVersion = 0x010203;
    c.BootVersion = 0x010100;
    return c;
  }
  // The answer PDU (empty: silent); what follows an answer has happened when it returns.
  Bytes Ask(const Bytes& pdu) {
    Bytes answer;
    // AfterAnswer runs even when the device stays silent, so an address or speed change that
    // follows an answer has already happened when Ask returns.
    const bool answered = Device.HandlePdu(pdu.data(), pdu.size(), answer);
    Device.AfterAnswer();
    return answered ? answer : Bytes{};
  }
  Bytes Enter(uint8_t id) {
    const uint16_t code = Device.Config().ObjectCode;
    // Enter's PDU is the function, the step, the two key bytes, the image id and the object code,
    // high byte first.
    return Ask({kBootFunction, kBootEnter, uint8_t(kBootEnterKey >> 8), uint8_t(kBootEnterKey), id, uint8_t(code >> 8),
                uint8_t(code)});
  }
  Bytes Start(uint32_t base, const Bytes& image) {
    Bytes pdu = {kBootFunction, kBootStart};
    Put32(pdu, base);
    Put32(pdu, uint32_t(image.size()));
    Put32(pdu, Crc(image));
    return Ask(pdu);
  }
  Bytes Block(uint16_t sequence, const Bytes& data, uint32_t crcXor = 0) {
    // The sequence takes two bytes and the length one, so a block carries at most 255 bytes; a
    // nonzero crcXor spoils the trailing CRC.
    Bytes pdu = {kBootFunction, kBootBlock, uint8_t(sequence >> 8), uint8_t(sequence), uint8_t(data.size())};
    pdu.insert(pdu.end(), data.begin(), data.end());
    Put32(pdu, Crc(data) ^ crcXor);
    return Ask(pdu);
  }
  TSimDevice Device;
};

// An image with the header of the given version: "VKFW", object code, id, version; then filler.
Bytes Image(uint16_t code, uint8_t id, uint32_t version, size_t size) {
  // The header is 10 bytes. The filler byte at position p is p * 7 kept to 8 bits, so position 40
  // holds 24.
  Bytes b = {'V', 'K', 'F', 'W', uint8_t(code >> 8), uint8_t(code), id, uint8_t(version >> 16), uint8_t(version >> 8),
             uint8_t(version)};
  while (b.size() < size) b.push_back(uint8_t(b.size() * 7));
  return b;
}

// An exception answer sets the function's high bit and carries the code.
Bytes Exception(uint8_t code) { return {uint8_t(kBootFunction | 0x80), code}; }
// Reads four registers, so a normal answer is 10 bytes: function, byte count and eight data bytes.
const Bytes kReadId = {3, 0x0F, 0x00, 0, 4};

}  // namespace

TEST(BootLoader, LegacyDeviceMovesToAddress255AndLosesItsImageAtStart) {
  TBootDevice d(0x711D);
  const Bytes before = d.Ask(kReadId);
  ASSERT_EQ(before.size(), 10u);
  EXPECT_EQ(d.Enter(0x11), (Bytes{kBootFunction, kBootEnter, 1, 1, 0}));
  EXPECT_EQ(d.Device.UnitId(), kLegacyBootAddress);
  EXPECT_EQ(d.Device.Baud(), kLegacyBootBaud);
  // With no active image, the device refuses the read with exception 1.
  EXPECT_EQ(d.Ask(kReadId), (Bytes{0x83, 1}));  // no application to answer
  // Not erased yet: leave brings it back.
  EXPECT_EQ(d.Ask({kBootFunction, kBootLeave}), (Bytes{kBootFunction, kBootLeave}));
  EXPECT_EQ(d.Device.UnitId(), 5);
  EXPECT_EQ(d.Device.Baud(), 19200);

  const Bytes image = Image(0x711D, 0x11, 0x020105, 300);
  d.Enter(0x11);
  // Once Start has been accepted the old image is gone: leave is refused with exception 4, and a
  // power cycle keeps the device at the boot address.
  EXPECT_EQ(d.Start(0x8000, image), (Bytes{kBootFunction, kBootStart}));
  EXPECT_EQ(d.Ask({kBootFunction, kBootLeave}), Exception(4));
  d.Device.PowerCycle();
  EXPECT_EQ(d.Device.UnitId(), kLegacyBootAddress);  // still nothing to run
  // The power cycle dropped the transfer, so a block needs a new Enter and Start first.
  EXPECT_EQ(d.Block(0, Bytes(image.begin(), image.begin() + 200)), Exception(3));  // the transfer starts over
  EXPECT_EQ(d.Enter(0x11).size(), 5u);
  EXPECT_EQ(d.Start(0x8000, image), (Bytes{kBootFunction, kBootStart}));

  EXPECT_EQ(d.Block(0, Bytes(image.begin(), image.begin() + 200)), (Bytes{kBootFunction, kBootBlock, 0, 0}));
  EXPECT_EQ(d.Ask({kBootFunction, kBootRun}), Exception(3));  // not verified
  EXPECT_EQ(d.Block(1, Bytes(image.begin() + 200, image.end())), (Bytes{kBootFunction, kBootBlock, 0, 1}));
  // Verify answers with the CRC of the whole image and a final 1 when it matches.
  Bytes verify = d.Ask({kBootFunction, kBootVerify});
  Bytes expected = {kBootFunction, kBootVerify};
  Put32(expected, Crc(image));
  expected.push_back(1);
  EXPECT_EQ(verify, expected);
  EXPECT_EQ(d.Ask({kBootFunction, kBootRun}), (Bytes{kBootFunction, kBootRun}));
  EXPECT_EQ(d.Device.UnitId(), 5);
  const Bytes after = d.Ask(kReadId);
  ASSERT_EQ(after.size(), 10u);
  // 0x0F01: the marker nibble stays, the three version nibbles are the new 2.1.5.
  EXPECT_EQ(after[4] & 0xF0, before[4] & 0xF0);
  EXPECT_EQ(((after[4] & 0x0F) << 8) | after[5], 0x215);
}

TEST(BootLoader, ModernDeviceKeepsItsAddressAndItsImageUntilRun) {
  TBootDevice d(0x7000);
  const uint8_t id = uint8_t(d.Device.Config().ImageId);
  ASSERT_EQ(d.Enter(id).size(), 5u);
  EXPECT_EQ(d.Device.UnitId(), 5);
  EXPECT_EQ(d.Ask({0x68, 5}), (Bytes{0xE8, 6}));  // busy in its boot loader
  const Bytes image = Image(0x7000, id, 0x030201, 100);
  EXPECT_EQ(d.Start(0x10000, image).size(), 2u);
  // Leaving after a Start without blocks keeps the modern device's old image running, unlike the
  // legacy device above.
  EXPECT_EQ(d.Ask({kBootFunction, kBootLeave}), (Bytes{kBootFunction, kBootLeave}));
  Bytes versions = d.Ask({0x68, 5});
  ASSERT_EQ(versions.size(), 15u);
  // Bytes 8 to 10 of the 0x68 answer hold the running firmware version.
  EXPECT_EQ((versions[8] << 16) | (versions[9] << 8) | versions[10], 0x010203);  // still the old one

  d.Enter(id);
  d.Start(0x10000, image);
  d.Block(0, image);
  d.Ask({kBootFunction, kBootVerify});
  EXPECT_EQ(d.Ask({kBootFunction, kBootRun}).size(), 2u);
  versions = d.Ask({0x68, 5});
  ASSERT_EQ(versions.size(), 15u);
  EXPECT_EQ((versions[8] << 16) | (versions[9] << 8) | versions[10], 0x030201);
}

TEST(BootLoader, RequestsOutOfTheRulesAreRefused) {
  const Bytes image = Image(0x7000, 1, 0x010300, 64);
  const Bytes half(image.begin(), image.begin() + 32), rest(image.begin() + 32, image.end());
  struct Case {
    const char* name;
    std::function<Bytes(TBootDevice&)> ask;
    Bytes answer;
  };
  // In the first case only the key is wrong, since image id 1 and object code 0x7000 match the
  // device. A block repeated with the same sequence is answered as accepted, not refused.
  const Case cases[] = {
      {"wrong key", [](TBootDevice& d) { return d.Ask({kBootFunction, kBootEnter, 0, 0, 1, 0x70, 0}); }, Exception(3)},
      {"wrong image id", [](TBootDevice& d) { return d.Enter(0x11); }, Exception(3)},
      {"other model", [](TBootDevice& d) { return d.Ask({kBootFunction, kBootEnter, 0xB0, 0x0C, 1, 0x70, 6}); }, Exception(3)},
      {"start outside the boot loader", [&](TBootDevice& d) { return d.Start(0x10000, image); }, Exception(3)},
      {"start at another base", [&](TBootDevice& d) { d.Enter(1); return d.Start(0x8000, image); }, Exception(3)},
      {"start too large", [&](TBootDevice& d) { d.Enter(1); return d.Start(0x10000, Bytes(0x40001, 0)); }, Exception(3)},
      {"block with a wrong CRC", [&](TBootDevice& d) { d.Enter(1); d.Start(0x10000, image); return d.Block(0, half, 1); }, Exception(3)},
      {"block out of order", [&](TBootDevice& d) { d.Enter(1); d.Start(0x10000, image); return d.Block(1, half); }, Exception(3)},
      {"block again after a lost answer", [&](TBootDevice& d) { d.Enter(1); d.Start(0x10000, image); d.Block(0, half); return d.Block(0, half); },
       (Bytes{kBootFunction, kBootBlock, 0, 0})},
      {"block past the size", [&](TBootDevice& d) { d.Enter(1); d.Start(0x10000, half); d.Block(0, half); return d.Block(1, rest); }, Exception(3)},
      {"unknown step", [](TBootDevice& d) { d.Enter(1); return d.Ask({kBootFunction, 9}); }, Exception(3)},
  };
  // Each case gets a fresh device, so no boot loader state carries from one case to the next.
  for (const Case& c : cases) {
    TBootDevice d(0x7000);
    EXPECT_EQ(c.ask(d), c.answer) << c.name;
  }
  // A block sent twice is stored once: the image still verifies.
  TBootDevice d(0x7000);
  d.Enter(1);
  d.Start(0x10000, image);
  d.Block(0, half);
  d.Block(0, half);
  d.Block(1, rest);
  EXPECT_EQ(d.Ask({kBootFunction, kBootVerify}).back(), 1);
}

TEST(BootLoader, BrokenTransferControls) {
  const Bytes image = Image(0x7000, 1, 0x010300, 64);
  const Bytes half(image.begin(), image.begin() + 32), rest(image.begin() + 32, image.end());
  TBootDevice silent(0x7000);
  // BreakTransfer(1, false) leaves block 1 unanswered. With true, block 1 is answered but the
  // stored image no longer verifies, so run is refused.
  silent.Device.Boot.BreakTransfer(1, false);
  silent.Enter(1);
  silent.Start(0x10000, image);
  EXPECT_FALSE(silent.Block(0, half).empty());
  EXPECT_TRUE(silent.Block(1, rest).empty());

  TBootDevice corrupt(0x7000);
  corrupt.Device.Boot.BreakTransfer(1, true);
  corrupt.Enter(1);
  corrupt.Start(0x10000, image);
  corrupt.Block(0, half);
  EXPECT_FALSE(corrupt.Block(1, rest).empty());
  EXPECT_EQ(corrupt.Ask({kBootFunction, kBootVerify}).back(), 0);
  EXPECT_EQ(corrupt.Ask({kBootFunction, kBootRun}), Exception(3));
}
