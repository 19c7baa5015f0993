/*
 * Picks the sample words for a caption style and scales the style's shadow down for its card,
 * reading nothing but the style passed in.
 */
#include "framing/dezuza_caption_style_sample.h"

#include <algorithm>
#include <cctype>

namespace dedava::dezuza {

std::vector<DezuzaCaptionStyleSample::Word> DezuzaCaptionStyleSample::words(const CaptionStyle& style) {
  std::vector<Word> words = style.maxWordsPerPhrase == 1 ? std::vector<Word>{{"crazy", true}}
                                                         : std::vector<Word>{{"watch", false}, {"this", true}};
  if (style.uppercase) {
    for (Word& word : words) {
      // std::toupper is undefined for negative char values, hence the unsigned char parameter.
      std::transform(word.text.begin(), word.text.end(), word.text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
  }
  return words;
}

double DezuzaCaptionStyleSample::shadowRadius(const CaptionStyle& style) {
  return std::max(0.0, 0.15 * style.shadowRadius);
}

}  // namespace dedava::dezuza
