// Guards over what a run takes from the host, so that clean-up runs on every way out of a
// function, an exception's included, and is written once: a descriptor that closes itself,
// and a work file that removes itself unless it was kept.
#pragma once

#include <string>
#include <utility>

#include "platform/host.h"

namespace torvex {

// One open descriptor of a host, closed when the guard goes (move-only).
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(Host& host, int fd) : host_(&host), fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept
      : host_(std::exchange(other.host_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      host_ = std::exchange(other.host_, nullptr);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }

  int get() const { return fd_; }
  bool isOpen() const { return fd_ != -1; }
  // Closes it now: false when the host could not commit its data (closeFile failed).
  bool close() {
    if (fd_ == -1) return true;
    const int fd = std::exchange(fd_, -1);
    return host_->closeFile(fd) == 0;
  }

 private:
  Host* host_ = nullptr;
  int fd_ = -1;
};

// A file this run made under a name of its own (a work file): removed when the guard goes,
// unless keep() said it stays (it was renamed into place, or is wanted). Move-only.
class WorkFileGuard {
 public:
  WorkFileGuard() = default;
  WorkFileGuard(Host& host, std::string path) : host_(&host), path_(std::move(path)) {}
  WorkFileGuard(WorkFileGuard&& other) noexcept
      : host_(std::exchange(other.host_, nullptr)), path_(std::exchange(other.path_, {})) {}
  WorkFileGuard& operator=(WorkFileGuard&& other) noexcept {
    if (this != &other) {
      remove();
      host_ = std::exchange(other.host_, nullptr);
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  WorkFileGuard(const WorkFileGuard&) = delete;
  WorkFileGuard& operator=(const WorkFileGuard&) = delete;
  ~WorkFileGuard() { remove(); }

  const std::string& path() const { return path_; }
  bool guarding() const { return !path_.empty(); }
  // The file stays: the guard lets go of it.
  void keep() { path_.clear(); }
  // Removes the file now (nothing once kept or removed).
  void remove() {
    if (path_.empty() || host_ == nullptr) return;
    host_->removeFile(path_);
    path_.clear();
  }

 private:
  Host* host_ = nullptr;
  std::string path_;
};

}  // namespace torvex
