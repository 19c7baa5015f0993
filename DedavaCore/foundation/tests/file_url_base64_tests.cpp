/*
 * Checks that paths and bytes survive the round trip through file URLs and Base64, and that
 * malformed text yields an empty result.
 */
#include "foundation/base64.h"
#include "foundation/file_url.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

TEST(FileURL, TextTable) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/x/Take 1.wav", "file:///x/Take%201.wav"},
      {"/a/b?c#d%e.mp4", "file:///a/b%3Fc%23d%25e.mp4"},
      {"/caf\u00E9/\u6771\u4EAC.m4a", "file:///caf%C3%A9/%E6%9D%B1%E4%BA%AC.m4a"},
      {"/folder/", "file:///folder/"},
  };
  for (const auto& [path, url] : cases) {
    EXPECT_EQ(fileURLText(path), url);
    // Path equality sees a trailing separator, so /folder/ must come back with its slash.
    EXPECT_EQ(parseFileURL(url), std::filesystem::path(path));
  }
  EXPECT_EQ(parseFileURL("file://localhost/x/y"), std::filesystem::path("/x/y"));
  EXPECT_THROW(fileURLText("relative/path"), std::invalid_argument);
  // Refused are cut or non-hex escapes, an encoded NUL, a query, and a host other than localhost.
  for (const char* bad : {"https://host/x", "file://host/x", "file:///x%0", "file:///x%zz", "file:///x%00y",
                          "file:///x?y", "/plain/path", "file://"}) {
    EXPECT_FALSE(parseFileURL(bad)) << bad;
  }
  EXPECT_EQ(lastPathComponent("/x/Take 1.wav"), "Take 1.wav");
  EXPECT_EQ(lastPathComponent("/x/dir/"), "dir");
  EXPECT_EQ(lastPathComponent("/"), "/");
}

TEST(Base64, RoundTripAndRefusals) {
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto encoded = base64Encode(bytes);
    EXPECT_EQ(base64Decode(encoded), bytes) << text;
  }
  EXPECT_EQ(base64Encode({'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // Zh== is well padded, but h is 33, binary 100001, and its low four bits lie beyond the single
  // decoded byte, so they must be zero.
  for (const char* bad : {"Zm9", "Zm9v!A==", "Zh==", "Z===", "=Zm9", "Zm=v"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace dedava
