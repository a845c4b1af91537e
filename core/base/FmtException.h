// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An error of a user action whose message is formatted printf-style when it is raised.
#include <cstdarg>
#include <exception>
#include <string>

std::string FormatV(const char* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

class FmtException : public std::exception {
public:
  explicit FmtException(std::string message) : Message(std::move(message)) {}
  FmtException(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* what() const noexcept override { return Message.c_str(); }

private:
  std::string Message;
};
