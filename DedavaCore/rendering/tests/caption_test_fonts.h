// Small fonts the caption tests generate with fontTools and register with
// the caption text engine: "ZvTest-Bold" (OS/2 win metrics 1900/500, 2048
// units per em) and "ZvTestBare-Bold" (no OS/2 table). Both draw A to Z,
// digits, space, comma, full stop and U+1F600 as boxes half an em wide.
#pragma once

#include "foundation/process.h"
#include "rendering/caption_style.h"
#include "rendering/caption_text_engine.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace dedava::testing {

inline void registerCaptionTestFonts() {
  static const bool registered = [] {
    // Kept with the build's test media, which every test program shares.
    const auto folder = std::filesystem::path(ZAREVE_TEST_MEDIA_DIR) / "caption-test-fonts";
    std::filesystem::create_directories(folder);
    const std::pair<const char*, bool> fonts[] = {{"ZvTest-Bold", false}, {"ZvTestBare-Bold", true}};
    for (const auto& [name, bare] : fonts) {
      const auto file = folder / (std::string(name) + ".ttf");
      // Test programs run side by side: each writes its own copy and renames
      // it into place, so no reader ever sees a half-written font.
      const auto partial = folder / (std::string(name) + "-" + std::to_string(::getpid()) + ".partial.ttf");
      ProcessSpec spec;
      spec.executable = "/usr/bin/python3";  // Debian's, which has python3-fonttools
      spec.arguments = {ZAREVE_CAPTION_FONT_SCRIPT, partial.string(), name};
      if (bare) spec.arguments.push_back("--no-os2");
      const auto result = runProcess(spec);
      if (!result.exit.succeeded()) {
        ADD_FAILURE() << "Could not generate a test font (install python3-fonttools): " << result.standardErrorTail;
        return false;
      }
      std::filesystem::rename(partial, file);
      CaptionText::addFontFile(file);
    }
    return true;
  }();
  ASSERT_TRUE(registered);
}

// The tiktokPop style in "ZvTest-Bold" (registered apart).
inline CaptionStyle testFontStyle() {
  CaptionStyle style = CaptionStyle::tiktokPop();
  style.fontFamily = "ZvTest-Bold";
  return style;
}

}  // namespace dedava::testing
