// The one failure type of mrbridge and the exit statuses the command-line runner gives it.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace mrb {

// Exit statuses of the command-line runner.
enum ExitStatus : int {
  kExitOk = 0,
  kExitCholesky = 1,   // " choldc failed" in the dense factorisation
  kExitStoreRead = 1,  // "File error in EY reading!\n"
  kExitStoreWrite = 2, // "File error in EY writing!\n"
  kExitHostError = 3,  // failures that end the call (bad input, allocation, GAMDEV, as>bl,
                       // an output file that cannot be written, a spinning draw)
  kExitChainsFailed = 4,  // run --chains: at least one chain failed (the others finished)
  kExitUsage = 64,     // command-line usage errors
};

// It carries the message as the host shows it, an identifier such as "mrbridge:input:cellSize",
// and the status the runner exits with.
class Error : public std::runtime_error {
 public:
  Error(std::string id, const std::string& message, int exit_status = kExitHostError)
      : std::runtime_error(message), id_(std::move(id)), exit_status_(exit_status) {}
  const std::string& id() const { return id_; }
  int exit_status() const { return exit_status_; }

 private:
  std::string id_;
  int exit_status_;
};

// Throws Error; never returns.
[[noreturn]] void fail(const char* id, const std::string& message, int exit_status = kExitHostError);

}  // namespace mrb
