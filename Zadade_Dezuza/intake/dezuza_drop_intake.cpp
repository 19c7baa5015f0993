/*
 * Decides which dropped or chosen paths reach the caller's callback, and builds the open panel's
 * name filter from the known media extensions.
 */
#include "intake/dezuza_drop_intake.h"

#include "media/media_file.h"

#include <cctype>

namespace dedava::dezuza {

namespace {

std::string uppercased(std::string text) {
  // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
  // the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool DezuzaDropIntake::collect(const std::vector<DroppedURL>& urls, int itemCount, const Deliver& deliver) {
  std::vector<std::filesystem::path> files;
  for (const DroppedURL& url : urls) {
    if (url.isLocalFile && !url.localPath.empty()) files.push_back(url.localPath);
  }
  if (!files.empty() && deliver) deliver(std::move(files));
  // Counts items, not files: a drop of one web address answers true although `deliver` was not
  // called.
  return itemCount > 0;
}

void DezuzaDropIntake::chooseFiles(const OpenPanel& panel, const Deliver& deliver) {
  if (!panel) return;
  std::vector<std::filesystem::path> chosen = panel();
  if (!chosen.empty() && deliver) deliver(std::move(chosen));
}

std::string DezuzaDropIntake::panelNameFilter() {
  std::string patterns;
  for (const auto& extension : MediaFile::knownMediaExtensions()) {
    // Both spellings are listed because name patterns may be matched case-sensitively.
    for (const std::string& spelled : {std::string(extension), uppercased(std::string(extension))}) {
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + spelled;
    }
  }
  return "Audio and video (" + patterns + ")";
}

}  // namespace dedava::dezuza
