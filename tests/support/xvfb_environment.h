#pragma once
// One private X server for a whole test program, started before its first test.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/xvfb_server.h"

namespace test_support {

class XvfbEnvironment : public testing::Environment {
 public:
  // With `export_display`, this process's DISPLAY and XDG_RUNTIME_DIR name the server.
  explicit XvfbEnvironment(bool export_display) : export_(export_display) {}
  void SetUp() override {
    server_ = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server_->Started()) << "Xvfb didn't start";
    if (export_) server_->Export();
  }
  void TearDown() override { server_.reset(); }
  const XvfbServer& Server() const { return *server_; }

 private:
  bool export_;
  std::unique_ptr<XvfbServer> server_;
};

}  // namespace test_support
