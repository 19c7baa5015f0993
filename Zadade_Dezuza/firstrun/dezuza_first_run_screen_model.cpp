/*
 * Turns the gate's state into a plain value for the first-run widget to draw, and passes the
 * widget's presses on to the gate. content() reads state, backend and start permission from the
 * gate at every call and hands them to the static DezuzaFirstRunScreen::of, so nothing shown is
 * cached here and two screens can be compared by value. Presses return without a result: what they
 * change arrives through observe, and the listener then reads content() again.
 */
#include "firstrun/dezuza_first_run_screen_model.h"

#include "foundation/format.h"
#include "look/ai_mode_copy.h"
#include "look/dezuza_branding.h"

#include <utility>

namespace dedava::dezuza {

namespace {

using Kind = DezuzaFirstRunModel::State::Kind;
using Screen = DezuzaFirstRunScreen;

std::string productName() { return std::string(DezuzaBranding::productName); }

}  // namespace

std::string DezuzaFirstRunScreen::welcome() { return "Welcome to " + productName(); }

std::string DezuzaFirstRunScreen::refusedTitle() { return "This computer can't run " + productName(); }

std::string DezuzaFirstRunScreen::lessMemoryTitle() {
  return "This computer has less memory than " + productName() + " is built for";
}

std::string DezuzaFirstRunScreen::downloadTitle(std::int64_t bytes) {
  return "Download (about " + formatFileSize(bytes) + ")";
}

// Starts from the struct's defaults and lets each case set just the fields its area needs, so
// flags of an earlier state can't leak into the next screen. The footer depends on the backend
// alone and is filled for every kind.
DezuzaFirstRunScreen DezuzaFirstRunScreen::of(const DezuzaFirstRunModel::State& state, LLMBackend backend,
                                              bool canStart) {
  Screen screen;
  screen.footer = std::string(DezuzaAIModeCopy::firstRunFooter(backend));
  screen.footerSymbol = DezuzaAIModeCopy::footerSymbol(backend);
  switch (state.kind) {
    case Kind::checking:
    case Kind::ready:
      // A check comes back to the chooser it hides: kept, it shows again
      // with its key form as the save or removal that started it left it.
      screen.keepsChooser = state.kind == Kind::checking;
      screen.area = Area::spinner;
      screen.spinnerSize = state.kind == Kind::ready ? SpinnerSize::regular : SpinnerSize::small;
      break;
    case Kind::confirmingDownload: {
      // A total of 0 means there is nothing to fetch: the button then reads "Continue" and the
      // resume note is hidden. With a positive total the button names the size and the note
      // appears.
      const bool owesDownload = state.totalBytes > 0;
      screen.showsChooser = true;
      screen.area = Area::confirmDownload;
      screen.intro = DezuzaAIModeCopy::firstRunIntro(backend, owesDownload);
      screen.showsResumeNote = owesDownload;
      screen.showsKeyNote = !canStart;
      screen.startTitle = owesDownload ? downloadTitle(state.totalBytes) : std::string(continueTitle);
      screen.canStart = canStart;
      break;
    }
    case Kind::downloading:
      screen.area = Area::downloading;
      // With a total of 0 the bar stays hidden and bytesText empty, so the user never reads "0 of
      // 0"; the status line in detail is shown either way.
      screen.showsBar = state.totalBytes >= 1;
      screen.completedBytes = state.completedBytes;
      screen.totalBytes = state.totalBytes;
      if (screen.showsBar) {
        screen.bytesText = formatFileSize(state.completedBytes) + " of " + formatFileSize(state.totalBytes);
      }
      screen.detail = state.text;
      break;
    case Kind::belowMemoryFloor: {
      // The advice is optional and is tested before it is read. Without it the screen falls back
      // to the plain memory title, an empty message and no "Use OpenRouter" button.
      const bool openRouterLiftsIt = state.advice && state.advice->openRouterLiftsIt;
      screen.showsChooser = true;
      screen.area = Area::belowMemoryFloor;
      screen.title = openRouterLiftsIt ? std::string(openRouterRecommendedTitle) : lessMemoryTitle();
      screen.message = state.advice ? state.advice->message : std::string();
      screen.showsUseOpenRouter = openRouterLiftsIt;
      break;
    }
    case Kind::refused:
    case Kind::failed:
      screen.showsChooser = true;
      screen.area = Area::failure;
      screen.title = state.kind == Kind::refused ? refusedTitle() : std::string(failedTitle);
      screen.message = state.text;
      // Retry belongs to a failed download only; a refusal gets the same area without it.
      screen.showsRetry = state.kind == Kind::failed;
      break;
    case Kind::installByHand:
      screen.showsChooser = true;
      screen.area = Area::handInstall;
      screen.title = std::string(handInstallTitle);
      screen.message = state.text;
      screen.showsCheckAgain = true;
      break;
  }
  return screen;
}

DezuzaFirstRunScreenModel::DezuzaFirstRunScreenModel(std::shared_ptr<DezuzaFirstRunModel> gate, SettingsStore& settings)
    : gate_(std::move(gate)),
      backendChoice_(settings, LLMBackendSetting::defaultsKey, std::string(rawValue(LLMBackend::local))) {}

DezuzaFirstRunScreenModel::~DezuzaFirstRunScreenModel() = default;

DezuzaFirstRunScreen DezuzaFirstRunScreenModel::content() const {
  return DezuzaFirstRunScreen::of(gate_->state(), gate_->backend(), gate_->canStart());
}

ObservationToken DezuzaFirstRunScreenModel::observe(std::function<void()> listener) {
  return gate_->observe([listener = std::move(listener)](ObservedChange change) {
    // Notifications other than didChange are dropped, so a listener that calls content() reads the
    // new state, not the one about to be replaced.
    if (change == ObservedChange::didChange) listener();
  });
}

void DezuzaFirstRunScreenModel::appear() {
  // While firstCheck_ holds a valid job, a repeated appear starts nothing; later checks go through
  // checkAgain.
  if (firstCheck_->isValid()) return;
  firstCheck_ = DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::check);
}

// The jobs below are not kept: a second press starts another, and the gate's
// generation lets the newest check win.
void DezuzaFirstRunScreenModel::chooserChanged() { checkAgain(); }

void DezuzaFirstRunScreenModel::startDownload() { gate_->startDownload(); }

void DezuzaFirstRunScreenModel::checkAgain() { DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::check); }

void DezuzaFirstRunScreenModel::cancelDownload() {
  DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::cancelDownload);
}

void DezuzaFirstRunScreenModel::overrideMemoryFloor() {
  DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::overrideMemoryFloor);
}

// Writes only the stored choice and does not touch the gate. The check follows when the chooser
// reports the change and chooserChanged runs.
void DezuzaFirstRunScreenModel::useOpenRouter() { backendChoice_.set(std::string(rawValue(LLMBackend::openRouter))); }

}  // namespace dedava::dezuza
