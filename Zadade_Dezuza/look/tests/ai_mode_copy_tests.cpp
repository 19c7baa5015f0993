/*
 * Holds the interface texts about the AI backends, and the product's fixed names, to their exact
 * wording. A table with a row for each tested backend is compared with what DezuzaAIModeCopy
 * returns, while another test walks allLLMBackends and searches the same kinds of text for an
 * unwanted word. Further tests cover texts that do not depend on the backend, the sharing of one
 * text between threads, and the identifier from which the keychain's service name is built. A
 * deliberate change of wording therefore has to be made here as well.
 */
#include "look/ai_mode_copy.h"

#include "look/dezuza_branding.h"
#include "remotellm/openrouter_keychain.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace dedava::dezuza {
namespace {

// What one backend is expected to say. The rows fill the fields by position and the five views
// have one type, so two swapped texts would still compile and show up only as failing comparisons.
// The views point at string literals, which live as long as the program.
struct PerBackend {
  LLMBackend backend;
  std::string_view label, summary, firstRunFooter, dropZoneFooter, footerSymbol;
  std::string introWithoutDownload, introWithDownload;
};

// A backend is compared word for word only if it has a row here. In each row the introduction with
// a download is the one without it plus a sentence about downloading.
const PerBackend table[] = {
    {LLMBackend::local, "This Computer", "Everything runs here. Nothing is uploaded.",
     "Local AI. No uploads. All yours.", "Made on your computer. Your recordings stay yours.", "desktopcomputer",
     "Zareve Veduri runs entirely on this computer.",
     "Zareve Veduri runs entirely on this computer. Download its AI models to find clips and understand speech."},
    {LLMBackend::openRouter, "OpenRouter (your API key)", "Clips are found on OpenRouter, billed to your key.",
     "Audio and video stay on this computer. Transcript text goes to OpenRouter.",
     "Your recordings stay on your computer. Their transcript text goes to OpenRouter to find clips.", "network",
     "Speech recognition runs on this computer; finding and ordering clips runs on OpenRouter with your API key.",
     "Speech recognition runs on this computer; finding and ordering clips runs on OpenRouter with your API key. "
     "Download the speech models to begin."},
};

TEST(DezuzaAIModeCopy, TextsPerBackend) {
  for (const PerBackend& row : table) {
    // Adds the backend's stored name to every failure in this round, since the comparisons
    // themselves do not say which row they belong to.
    SCOPED_TRACE(std::string(rawValue(row.backend)));
    EXPECT_EQ(DezuzaAIModeCopy::label(row.backend), row.label);
    EXPECT_EQ(DezuzaAIModeCopy::summary(row.backend), row.summary);
    EXPECT_EQ(DezuzaAIModeCopy::firstRunFooter(row.backend), row.firstRunFooter);
    EXPECT_EQ(DezuzaAIModeCopy::dropZoneFooter(row.backend), row.dropZoneFooter);
    // The symbol comes back as a SymbolName, so its text is what can be compared with the table's
    // view.
    EXPECT_EQ(DezuzaAIModeCopy::footerSymbol(row.backend).text(), row.footerSymbol);
    EXPECT_EQ(DezuzaAIModeCopy::firstRunIntro(row.backend, false), row.introWithoutDownload);
    EXPECT_EQ(DezuzaAIModeCopy::firstRunIntro(row.backend, true), row.introWithDownload);
  }
}

TEST(DezuzaAIModeCopy, ConstantTexts) {
  EXPECT_EQ(DezuzaAIModeCopy::relaunchNotice(),
            "Zareve Veduri switches when it reopens. A session already started continues only in the mode that "
            "started it.");
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the notice begins with the product name. It ties the literal above to the branding
  // constant.
  EXPECT_EQ(DezuzaAIModeCopy::relaunchNotice().rfind(DezuzaBranding::productName, 0), 0u);
  EXPECT_EQ(DezuzaAIModeCopy::keysURL(), "https://openrouter.ai/settings/keys");
  EXPECT_EQ(DezuzaAIModeCopy::creditsURL(), "https://openrouter.ai/settings/credits");
  EXPECT_NE(DezuzaAIModeCopy::disclosure.find("(not the audio or video)"), std::string_view::npos);
  EXPECT_TRUE(DezuzaAIModeCopy::disclosure.ends_with("rendering stay on this computer."));
  EXPECT_EQ(DezuzaAIModeCopy::keyGuidance,
            "You need an OpenRouter account with credits. Create a key on OpenRouter, add credits, then paste the key "
            "here.");
}

// Texts of a Linux desktop: no text names the other platform's machine.
TEST(DezuzaAIModeCopy, NoTextNamesAMac) {
  // The views are copied into strings so that one list can hold them beside the texts that are
  // strings already.
  std::vector<std::string> texts{std::string(DezuzaAIModeCopy::disclosure), std::string(DezuzaAIModeCopy::keyGuidance),
                                 DezuzaAIModeCopy::relaunchNotice()};
  for (LLMBackend backend : allLLMBackends) {
    // Both introductions are collected, since the sentence about downloads appears in only one of
    // them.
    for (bool owes : {false, true}) texts.push_back(DezuzaAIModeCopy::firstRunIntro(backend, owes));
    texts.emplace_back(DezuzaAIModeCopy::label(backend));
    texts.emplace_back(DezuzaAIModeCopy::summary(backend));
    texts.emplace_back(DezuzaAIModeCopy::firstRunFooter(backend));
    texts.emplace_back(DezuzaAIModeCopy::dropZoneFooter(backend));
  }
  // The search minds case and looks inside words: "Machine" at the start of a sentence would fail,
  // "machine" would not.
  for (const std::string& text : texts) EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
}

TEST(DezuzaAIModeCopy, SharedTextsAreMadeOnceFromAnyThread) {
  // The list has its full size before any thread starts. Each thread writes just its own element
  // and nothing is reallocated, so no lock is needed.
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t index = 0; index < seen.size(); ++index) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&seen, index] { seen[index] = &DezuzaAIModeCopy::keysURL(); });
  }
  // Joining ends the writes before the loop below reads them.
  for (auto& thread : threads) thread.join();
  // Equal addresses, not just equal words, show that every call returned a reference to one and
  // the same string.
  for (const std::string* address : seen) EXPECT_EQ(address, &DezuzaAIModeCopy::keysURL());
}

TEST(DezuzaBranding, Texts) {
  EXPECT_EQ(DezuzaBranding::productName, "Zareve Veduri");
  EXPECT_EQ(DezuzaBranding::releaseStage, "Beta");
  // The three escaped bytes are the UTF-8 form of the curly apostrophe in "We’ll". A hex escape
  // takes in every hex digit that follows; the "l" is not one, so the last escape ends where it
  // should.
  EXPECT_EQ(DezuzaBranding::dropZoneAcceptsLine,
            "Drop video or audio anywhere here. We\xE2\x80\x99ll find the moments.");
  EXPECT_EQ(DezuzaBranding::acknowledgmentsMenuTitle, "Acknowledgments");
}

// The identifier names the keyring item of a saved key: it must never change.
TEST(DezuzaBranding, ApplicationIdentifierIsFixedReverseDns) {
  EXPECT_EQ(DezuzaBranding::applicationIdentifier, "org.zareveveduri.ZareveVeduri");
  // The service name is the identifier with ".openrouter" after it. If either part changed, the
  // program would look for a saved key under a name it was not saved under.
  EXPECT_EQ(OpenRouterKeychain::forApp(std::string(DezuzaBranding::applicationIdentifier)).service(),
            "org.zareveveduri.ZareveVeduri.openrouter");
}

}  // namespace
}  // namespace dedava::dezuza
