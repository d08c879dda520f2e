// The module as a host sees it: loaded as a library, reached only through
// QueryModule and the record. Runs against the shared library on Linux and
// against Quillmere.svp under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "module_library.h"

namespace {

class LoadedRecord : public ::testing::Test {
protected:
  void SetUp() override {
    module = OpenFreshModule();
    ASSERT_NE(module.query, nullptr) << module.error;
    info = module.query();
    ASSERT_NE(info, nullptr);
  }
  void TearDown() override { CloseModule(module); }

  LoadedModule module;
  const ModuleInfo *info = nullptr;
};

TEST_F(LoadedRecord, FieldsInOrderAndTheSamePointerOnEveryCall) {
  EXPECT_EQ(module.query(), info);
  EXPECT_EQ(module.query(), info);
  EXPECT_EQ(info->hostValueA, 0);
  ASSERT_NE(info->displayName, nullptr);
  EXPECT_STREQ(info->displayName, "Quillmere :: drelk (v1.0b) {lite}");
  EXPECT_EQ(info->hostValueB, 3);
  EXPECT_NE(info->onInit, nullptr);
  EXPECT_NE(info->onRender, nullptr);
  EXPECT_NE(info->onSaveSettings, nullptr);
  EXPECT_NE(info->onLoadSettings, nullptr);
  for (int32_t word : info->reserved) {
    EXPECT_EQ(word, 0);
  }
}

TEST_F(LoadedRecord, TwelveWordsOnThe32BitBuild) {
  if (sizeof(void *) != 4) {
    GTEST_SKIP() << "the twelve-word layout is the 32-bit one";
  }
  const auto *words = reinterpret_cast<const uint32_t *>(info);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[2], 3u);
  EXPECT_EQ(words[3], reinterpret_cast<uintptr_t>(info->onInit));
  EXPECT_EQ(words[6], reinterpret_cast<uintptr_t>(info->onLoadSettings));
  for (int i = 7; i < 12; ++i) {
    EXPECT_EQ(words[i], 0u) << "word " << i;
  }
}

// Before any InitVisual the colour table is all zero, so whatever the module
// shows is black; nothing fails.
TEST_F(LoadedRecord, RenderBeforeInitDrawsBlack) {
  const int32_t width = 640;
  const int32_t height = 480;
  std::vector<Pixel> pixels(static_cast<size_t>(width) * height, 0xDEADBEEFu);
  AudioFrame frame;
  std::memset(&frame, 0x80, sizeof frame);
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(info->onRender(pixels.data(), width, height, width, &frame), 1);
    for (size_t i = 0; i < pixels.size(); ++i) {
      ASSERT_EQ(pixels[i], 0u) << "pixel " << i << " after call " << call;
    }
  }
}

TEST_F(LoadedRecord, EveryCallbackAcceptsAnyOrder) {
  std::vector<Pixel> pixels(64 * 64, 0);
  AudioFrame frame;
  std::memset(&frame, 0, sizeof frame);
  EXPECT_EQ(info->onRender(pixels.data(), 64, 64, 64, &frame), 1);
  info->onInit();
  info->onInit();
  EXPECT_EQ(info->onRender(pixels.data(), 0, 0, 0, &frame), 1);
  EXPECT_EQ(info->onRender(pixels.data(), 64, 64, 64, &frame), 1);
}

} // namespace
