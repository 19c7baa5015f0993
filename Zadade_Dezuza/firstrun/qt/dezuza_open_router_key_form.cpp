// The key model's headers come before Qt's, whose "slots" keyword would
// otherwise rewrite a field of the core.
#include "firstrun/qt/dezuza_open_router_key_form.h"

#include "async/job.h"
#include "firstrun/qt/dezuza_text_line.h"
#include "look/ai_mode_copy.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "shell/qt/dezuza_file_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

using Kind = DezuzaOpenRouterKeyModel::Status::Kind;

// Lays out the OpenRouter key entry and drives it from a shared key model. Control runs in a loop:
// a press or Return reaches save() or remove(), which spawn a coroutine on the model's main
// executor; a change in the model comes back through the observation to refresh(), which sets
// wording, visibility and enabled state from hasKey() and status(). Once the model has finished,
// the coroutine itself touches just the field and the owner's callback. As the form can be deleted
// during that wait, the coroutines hold what they need by value and reach widgets through
// QPointer.
constexpr int keyFormColumnSpacing = 8;
constexpr int rowSpacing = 8;
constexpr int linkSpacing = 14;
constexpr int warningSpacing = 4;
constexpr int spinnerWidth = 64;
constexpr int spinnerHeight = 8;

QFont captionFont() { return DezuzaTheme::font(textStyle(TextStyle::caption)); }

// A message line of the status: caption font, wrapping, selectable, in one colour.
QLabel* messageLine(ThemeColor color, QWidget* parent) {
  return themedLine({}, textStyle(TextStyle::caption), color, parent);
}

// Waits for the save, then empties the field after a stored key and tells the
// owner, whatever the outcome. The check may take many seconds, in which the
// form and its owner may be deleted: then nobody is told.
Task<void> saveAndReport(std::shared_ptr<DezuzaOpenRouterKeyModel> keys, std::string pasted,
                         QPointer<DezuzaOpenRouterKeyForm> form, QPointer<QLineEdit> field,
                         std::function<void()> onChange) {
  // The coroutine's own shared pointer keeps the model alive until the save has finished, even if
  // the form that started it is gone by then.
  co_await keys->save(std::move(pasted));
  // A QPointer turns null when its widget is destroyed, so the test has to come after the wait;
  // made before it, it would say nothing about the form now.
  if (!form) co_return;
  const Kind outcome = keys->status().kind;
  // A failed save leaves the text in the field, so it can be corrected rather than pasted again; a
  // key saved with a warning is stored and clears it too. Clearing emits textChanged, which
  // disables Save Key again.
  if (field && (outcome == Kind::saved || outcome == Kind::savedWithWarning)) field->clear();
  // An empty std::function throws when called, hence the test. The call comes last, so nothing
  // here touches the form after the owner has reacted, even if the owner deletes it.
  if (onChange) onChange();
}

// Waits for the removal, then tells the owner unless the form has gone.
Task<void> removeAndReport(std::shared_ptr<DezuzaOpenRouterKeyModel> keys, QPointer<DezuzaOpenRouterKeyForm> form,
                           std::function<void()> onChange) {
  co_await keys->remove();
  if (form && onChange) onChange();
}

}  // namespace

// Builds every widget once, whatever the state; refresh() later shows, hides and rewords them.
// Signals and the observation are connected after the widgets exist, because their handlers use
// the pointers set here.
DezuzaOpenRouterKeyForm::DezuzaOpenRouterKeyForm(std::shared_ptr<DezuzaOpenRouterKeyModel> keys,
                                                 std::function<void()> onChange, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)), onChange_(std::move(onChange)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(keyFormColumnSpacing);

  headline_ = new QLabel(this);
  headline_->setFont(DezuzaTheme::font(textStyle(TextStyle::callout, FontWeight::semibold)));
  column->addWidget(headline_);

  auto* entry = new QHBoxLayout();
  entry->setSpacing(rowSpacing);
  field_ = new QLineEdit(this);
  field_->setEchoMode(QLineEdit::Password);
  field_->setClearButtonEnabled(false);
  dezuzaIdentify(field_, QStringLiteral("dezuza.openRouterKey.field"), QStringLiteral("OpenRouter API key"));
  entry->addWidget(field_, 1, Qt::AlignVCenter);
  saveButton_ = new DezuzaButton(QStringLiteral("Save Key"),
                                 {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::regular}, this);
  dezuzaIdentify(saveButton_, QStringLiteral("dezuza.openRouterKey.save"), QStringLiteral("Save Key"));
  // Qt lets Return press a default button only inside a dialog; the returnPressed connection below
  // covers Return in the field in other windows too.
  saveButton_->setDefault(true);
  entry->addWidget(saveButton_, 0, Qt::AlignVCenter);
  removeButton_ = new DezuzaButton(QStringLiteral("Remove Key"),
                                   {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}, this);
  dezuzaIdentify(removeButton_, QStringLiteral("dezuza.openRouterKey.remove"), QStringLiteral("Remove Key"));
  entry->addWidget(removeButton_, 0, Qt::AlignVCenter);
  column->addLayout(entry);

  guidance_ = new QWidget(this);
  auto* guidanceColumn = new QVBoxLayout(guidance_);
  guidanceColumn->setContentsMargins(0, 0, 0, 0);
  guidanceColumn->setSpacing(keyFormColumnSpacing);
  auto* guidanceText = messageLine(ThemeColor::secondaryLabel, guidance_);
  guidanceText->setText(qtText(DezuzaAIModeCopy::keyGuidance));
  guidanceColumn->addWidget(guidanceText);
  auto* links = new QHBoxLayout();
  links->setSpacing(linkSpacing);
  links->addWidget(link(QStringLiteral("Create a Key"), DezuzaAIModeCopy::keysURL(),
                        QStringLiteral("dezuza.openRouterKey.createKey"), guidance_));
  links->addWidget(link(QStringLiteral("Add Credits"), DezuzaAIModeCopy::creditsURL(),
                        QStringLiteral("dezuza.openRouterKey.addCredits"), guidance_));
  links->addStretch(1);
  guidanceColumn->addLayout(links);
  column->addWidget(guidance_);

  spinner_ = new QProgressBar(this);
  // An empty range, 0 to 0, makes QProgressBar show a moving busy indicator instead of a fraction,
  // as the length of the check is unknown.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(spinnerWidth, spinnerHeight);
  spinner_->setAccessibleName(QStringLiteral("Checking the key with OpenRouter"));
  column->addWidget(spinner_);
  savedLine_ = messageLine(ThemeColor::secondaryLabel, this);
  column->addWidget(savedLine_);
  failedLine_ = messageLine(ThemeColor::red, this);
  column->addWidget(failedLine_);

  warning_ = new QWidget(this);
  auto* warningColumn = new QVBoxLayout(warning_);
  warningColumn->setContentsMargins(0, 0, 0, 0);
  warningColumn->setSpacing(warningSpacing);
  auto* warningRow = new QHBoxLayout();
  warningRow->setSpacing(warningSpacing);
  warningRow->addWidget(new DezuzaSymbolView(SymbolName("exclamationmark.triangle.fill"), textStyle(TextStyle::caption),
                                             ColorRef{ThemeColor::orange}, warning_),
                        0, Qt::AlignTop);
  warningLine_ = messageLine(ThemeColor::orange, warning_);
  warningRow->addWidget(warningLine_, 1);
  warningColumn->addLayout(warningRow);
  auto* creditsRow = new QHBoxLayout();
  // Passes no identifier, so "dezuza.openRouterKey.addCredits" stays with the link in the guidance
  // and does not name two labels of one form.
  creditsRow->addWidget(link(QStringLiteral("Add Credits"), DezuzaAIModeCopy::creditsURL(), {}, warning_));
  creditsRow->addStretch(1);
  warningColumn->addLayout(creditsRow);
  column->addWidget(warning_);
  column->addStretch(1);

  // canSave() depends on the field as well as on the model, and typing does not notify the model's
  // observers, so the button needs this second trigger besides refresh().
  connect(field_, &QLineEdit::textChanged, this, [this] { saveButton_->setEnabled(canSave()); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { save(); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
  connect(removeButton_, &QPushButton::clicked, this, [this] { remove(); });
  observation_ = keys_->observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) refresh();
  });
  refresh();
}

// Makes a label holding one link. With an identifier the label gets both that and the title as its
// accessible name; with an empty one it gets the name alone.
QLabel* DezuzaOpenRouterKeyForm::link(const QString& title, const std::string& address, const QString& identifier,
                                      QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(captionFont());
  label->setTextFormat(Qt::RichText);
  // Both values go into one arg() call, which fills the places in a single pass. Chained calls
  // would scan the address again, and a "%2F" in it would be taken for the place %2. Escaping
  // keeps characters such as & and quotes from breaking the markup.
  label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                     .arg(QString::fromStdString(address).toHtmlEscaped(), title.toHtmlEscaped()));
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Through the desktop's opener, which says when the browser did not open it.
  connect(label, &QLabel::linkActivated, label, [address] {
    // The address is captured by value in both lambdas, since the reference parameter ends with
    // link(), long before a press.
    DezuzaFileManager::openPage(address, [address] {
      const QString title = qtText(DezuzaOpenRouterKeyModel::pageRefusedTitle);
      // The box has no parent and uses only the captured address, so it does not depend on the
      // form still existing when the refusal arrives. exec() runs its own event loop until the box
      // is closed.
      QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok);
      box.setInformativeText(QString::fromStdString(DezuzaOpenRouterKeyModel::pageRefused(address)));
      box.setWindowModality(Qt::ApplicationModal);
      box.setObjectName(QStringLiteral("dezuza.openRouterKey.pageRefused"));
      box.exec();
    });
  });
  if (identifier.isEmpty()) {
    label->setAccessibleName(title);
  } else {
    dezuzaIdentify(label, identifier, title);
  }
  return label;
}

bool DezuzaOpenRouterKeyForm::canSave() const {
  return !field_->text().isEmpty() && keys_->status().kind != Kind::checking;
}

void DezuzaOpenRouterKeyForm::save() {
  // Return in the field comes here without regard to the button's enabled state, so an empty field
  // or a check already under way has to be turned away here as well.
  if (!canSave()) return;
  // The text is copied now, so later typing does not change the key being checked.
  spawn(keys_->mainExecutor(),
        saveAndReport(keys_, field_->text().toStdString(), QPointer<DezuzaOpenRouterKeyForm>(this),
                      QPointer<QLineEdit>(field_), onChange_));
}

void DezuzaOpenRouterKeyForm::remove() {
  spawn(keys_->mainExecutor(), removeAndReport(keys_, QPointer<DezuzaOpenRouterKeyForm>(this), onChange_));
}

// Redraws the whole form from the model. Whether a key is saved and how the last action ended are
// separate: with a key saved and a status of failed, the headline still says a key is saved,
// Remove Key stays, and the red line shows as well.
void DezuzaOpenRouterKeyForm::refresh() {
  const bool hasKey = keys_->hasKey();
  const DezuzaOpenRouterKeyModel::Status& status = keys_->status();
  headline_->setText(hasKey ? QStringLiteral("An OpenRouter API key is saved.")
                            : QStringLiteral("No OpenRouter API key is saved."));
  field_->setPlaceholderText(hasKey ? QStringLiteral("Paste a new key to replace it")
                                    : QStringLiteral("Paste your OpenRouter API key"));
  saveButton_->setEnabled(canSave());
  removeButton_->setVisible(hasKey);
  guidance_->setVisible(!hasKey);

  // At most one of these four shows, as each tests for a different kind; for a status that is none
  // of them, all four are hidden.
  spinner_->setVisible(status.kind == Kind::checking);
  savedLine_->setVisible(status.kind == Kind::saved);
  warning_->setVisible(status.kind == Kind::savedWithWarning);
  failedLine_->setVisible(status.kind == Kind::failed);
  const QString message = QString::fromStdString(status.message);
  // Each line is given the message only when its own kind applies, so a hidden line may still hold
  // older text; its visibility, not its text, tells whether it counts.
  if (status.kind == Kind::saved) dezuzaSelectable(savedLine_, message);
  if (status.kind == Kind::savedWithWarning) dezuzaSelectable(warningLine_, message);
  if (status.kind == Kind::failed) dezuzaSelectable(failedLine_, message);
}

}  // namespace dedava::dezuza
