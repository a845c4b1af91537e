// SPDX-License-Identifier: GPL-3.0-or-later
// The classes and texts of bus result codes.
#include <gtest/gtest.h>

#include "core/comm/BusResult.h"

// One row gives a code, its three expected classes and its expected text.
struct TBusResultCase {
  int32_t Code;
  bool Transport;
  bool Exception;
  bool Whole;
  const char* Text;
};

// Transport failures are open, not-open, length and write failures before any answer. Exceptions
// are mrException and mrException plus a code. Whole marks success, exceptions and the two reply
// checks. 0x0104 still counts as a transport failure but has no text of its own, and exception 16
// has a number but no name.
TEST(BusResult, EveryCodeHasItsClassAndText) {
  const TBusResultCase cases[] = {
      {mrOk, false, false, true, "success"},
      {mrPortOpenFailed, true, false, false, "serial port cannot be opened"},
      {mrNotOpen, true, false, false, "transport not open"},
      {mrRequestTooLong, true, false, false, "request too long"},
      {mrWriteFailed, true, false, false, "request not written or no answer in time"},
      {mrSettingsRead, false, false, false, "serial port settings cannot be read"},
      {mrNoAnswer, false, false, false, "no answer or serial port settings not applied"},
      {mrCrcError, false, false, false, "garbled answer (CRC or transaction id)"},
      {mrMalformed, false, false, false, "malformed answer"},
      {mrTcpTruncated, false, false, false, "answer shorter than its length field"},
      {mrOtherUnit, false, false, false, "answer from another unit, too long, or busy line"},
      {mrAnswerTooLong, false, false, false, "answer longer than the response buffer"},
      {mrException, false, true, true, "unexpected function code in the answer"},
      {mrException + 0x01, false, true, true, "Modbus exception 1: illegal function"},
      {mrException + 0x02, false, true, true, "Modbus exception 2: illegal data address"},
      {mrException + 0x03, false, true, true, "Modbus exception 3: illegal data value"},
      {mrException + 0x04, false, true, true, "Modbus exception 4: server device failure"},
      {mrException + 0x05, false, true, true, "Modbus exception 5: acknowledge"},
      {mrException + 0x06, false, true, true, "Modbus exception 6: server device busy"},
      {mrException + 0x08, false, true, true, "Modbus exception 8: memory parity error"},
      {mrException + 0x0A, false, true, true, "Modbus exception 10: gateway path unavailable"},
      {mrException + 0x0B, false, true, true, "Modbus exception 11: gateway target device failed to respond"},
      {mrException + 0x10, false, true, true, "Modbus exception 16"},
      {mrReplyLength, false, false, true, "unexpected answer length"},
      {mrReplyContent, false, false, true, "unexpected answer content"},
      {0x0104, true, false, false, "unknown result"},
      {0x0207, false, false, false, "unknown result"},
      {0x0500, false, false, false, "unknown result"},
      {-1, false, false, false, "unknown result"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the code to every failure message inside this loop pass.
    SCOPED_TRACE(c.Code);
    EXPECT_EQ(IsTransportFailure(c.Code), c.Transport);
    EXPECT_EQ(IsModbusException(c.Code), c.Exception);
    EXPECT_EQ(IsWholeAnswer(c.Code), c.Whole);
    EXPECT_EQ(BusResultText(c.Code), c.Text);
  }
}

// Only an exception yields its code, 11 for mrException + 0x0B. mrException itself and codes that
// are not exceptions yield 0.
TEST(BusResult, ExceptionCodeOnlyOfExceptions) {
  EXPECT_EQ(ExceptionCode(mrException + 0x0B), 0x0B);
  EXPECT_EQ(ExceptionCode(mrException), 0);
  EXPECT_EQ(ExceptionCode(mrNoAnswer), 0);
  EXPECT_EQ(ExceptionCode(mrReplyContent), 0);
}

// Codes that share a number keep one text whatever they are named.
TEST(BusResult, SharedNumbersShareTheirText) {
  // These names share numbers with the codes beside them, so each pair must give the same text.
  EXPECT_EQ(BusResultText(mrSerialSettings), BusResultText(mrNoAnswer));
  EXPECT_EQ(BusResultText(mrTcpTooLong), BusResultText(mrOtherUnit));
  EXPECT_EQ(BusResultText(mrBusBusy), BusResultText(mrOtherUnit));
}
