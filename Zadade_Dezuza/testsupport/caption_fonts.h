// The widget tests see only DejaVu (stable screenshots); the caption styles'
// faces are made known to the caption engine, as the system's fonts are to
// the program, so that burned captions render.
#pragma once

#include "rendering/caption_text_engine.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dedava::dezuza::testing {

inline void addCaptionFonts() {
  for (const char* file :
       {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Bold.otf", "/usr/share/fonts/truetype/lato/Lato-Heavy.ttf",
        "/usr/share/fonts/truetype/lato/Lato-Medium.ttf",
        "/usr/share/fonts/truetype/open-sans/OpenSans-CondBold.ttf"}) {
    ASSERT_TRUE(std::filesystem::exists(file)) << file
                                               << " is missing; install fonts-urw-base35 fonts-lato fonts-open-sans "
                                                  "(scripts/setup.sh does).";
    CaptionText::addFontFile(file);
  }
}

}  // namespace dedava::dezuza::testing
