// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reference update service (tools/update-service.py) as a child process on a free loopback port, with a
// test CA, made by the openssl command, that signed its certificate for 127.0.0.1.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/TestUtil.h"

class TUpdateServiceProcess {
public:
  // Makes a CA (ca.pem) and a server certificate in dir, then starts the service.
  explicit TUpdateServiceProcess(const std::string& dir) : Dir(dir) {
    std::filesystem::create_directories(Dir);
    MakeCa("ca");
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + Dir +
        "/server.key -out " + Dir + "/server.csr.pem -days 2 -subj /CN=127.0.0.1 -CA " + Dir + "/ca.pem -CAkey " + Dir +
        "/ca.key -addext subjectAltName=IP:127.0.0.1,DNS:localhost");
    SetAnswers(nlohmann::json::object());
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      const std::string script = std::string(VEK_SOURCE_DIR) + "/tools/update-service.py";
      const std::string cert = Dir + "/server.csr.pem", key = Dir + "/server.key", answers = Dir + "/answers.json",
                        log = Dir + "/requests.jsonl";
      ::execlp("python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(), "--answers",
               answers.c_str(), "--log", log.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    char line[64] = {};
    if (!std::fgets(line, sizeof line, in) || std::sscanf(line, "PORT %d", &Port) != 1)
      ADD_FAILURE() << "the update service did not start";
    std::fclose(in);
  }
  ~TUpdateServiceProcess() {
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      ::waitpid(Pid, nullptr, 0);
    }
  }
  TUpdateServiceProcess(const TUpdateServiceProcess&) = delete;
  TUpdateServiceProcess& operator=(const TUpdateServiceProcess&) = delete;

  // Another CA the service's certificate does not come from.
  std::string MakeCa(const std::string& name) {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + Dir + "/" + name +
        ".key -out " + Dir + "/" + name + ".pem -days 2 -subj /CN=Vek-test-" + name);
    return Dir + "/" + name + ".pem";
  }
  std::string CaFile() const { return Dir + "/ca.pem"; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(Port) + "/"; }
  void SetAnswers(const nlohmann::json& answers) { WriteFileText(Dir + "/answers.json", answers.dump()); }
  // Every request received so far: method, path, headers, body.
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(Dir + "/requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  int Port = 0;

private:
  static void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  std::string Dir;
  pid_t Pid = -1;
};
