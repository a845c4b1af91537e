// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The device side of the firmware boot loader: entered through the vendor boot function, takes the image
// block by block, checks it and starts it. A modern device writes into its spare flash bank and keeps running
// its old image until the new one is verified and started; a legacy device erases its only image and, until a
// new one runs, waits in its boot loader at address 255, 9600 baud, where only a recovery finds it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class TBootLoader {
 public:
  void Setup(bool legacy, uint8_t imageId, uint16_t objectCode, uint32_t bootVersion);

  // Answers one request of the boot function; false: no answer.
  bool Handle(const uint8_t* pdu, size_t length, std::vector<uint8_t>& answer);
  // Once the answer has left: enter, start or leave. True when a new image was started; its version then.
  bool AfterAnswer(uint32_t& newVersion);
  // Switched off and on: a device with a valid image runs it; a legacy device without one stays here.
  void PowerCycle();

  bool Active() const { return InBoot; }
  // A legacy boot loader answers at its own address and rate, whatever the device had.
  bool HoldsLine() const { return Legacy && InBoot && !PendingEnter; }

  // Test control: from block 'block' (counted from 0) on the device stops answering the block requests
  // (corrupt false), or stores that one block damaged, which the final verification finds (corrupt true).
  // -1 switches it off.
  void BreakTransfer(int block, bool corrupt) {
    BreakAt = block;
    Corrupt = corrupt;
  }

 private:
  bool Legacy = false;
  uint8_t ImageId = 0;
  uint16_t ObjectCode = 0;
  uint32_t BootVersion = 0;
  uint32_t FlashBase = 0, FlashSize = 0;

  bool InBoot = false;
  bool ImageValid = true;  // the device has an image it can run
  bool PendingEnter = false, PendingRun = false, PendingLeave = false;
  std::vector<uint8_t> Flash;  // the image being received
  uint32_t ExpectedCrc = 0;
  size_t Written = 0;
  uint32_t NextBlock = 0;
  bool Verified = false;
  int BreakAt = -1;
  bool Corrupt = false;
};

}  // namespace sim
