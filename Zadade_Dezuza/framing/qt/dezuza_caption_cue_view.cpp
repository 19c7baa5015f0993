/*
 * Paints one caption cue in two passes: plates, outline copies and words go into a transparent
 * image as large as the widget, then the widget draws the shadow made from that image and the
 * image over it. setCaption only stores the cue and asks for a repaint; paintEvent works out the
 * geometry anew from the cue, its style and its frame. Fonts come from one table of loaded faces,
 * which the style gallery shares by calling captionFont.
 */
#include "framing/qt/dezuza_caption_cue_view.h"

#include "framing/dezuza_caption_cue_layout.h"
#include "framing/qt/picture_blur.h"
#include "rendering/caption_text_engine.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <map>

namespace dedava::dezuza {

namespace {

// The family Qt knows a caption face by, loaded from the burner's font file,
// and whether the face is bold.
struct CaptionFace {
  QString family;
  bool bold = false;
};

// The table lives as long as the process and keeps failures too, as nullopt, so a missing face is
// looked up once and one installed later is not noticed until a restart. Nothing locks it, so
// calls belong on the GUI thread.
std::optional<CaptionFace> captionFace(const std::string& postScriptName) {
  static std::map<std::string, std::optional<CaptionFace>> faces;
  auto known = faces.find(postScriptName);
  if (known != faces.end()) return known->second;
  std::optional<CaptionFace> found;
  try {
    const CaptionText::FontFace face = CaptionText::resolve(postScriptName);
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(face.file.string()));
    const QStringList names = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (!names.isEmpty()) found = CaptionFace{names.front(), face.bold};
  } catch (const std::exception&) {
    // No such face on this computer: Qt's default face stands in.
  }
  faces.emplace(postScriptName, found);
  return found;
}

}  // namespace

QFont DezuzaCaptionCueView::captionFont(const std::string& postScriptName, double pointSize) {
  QFont font = QGuiApplication::font();
  if (auto face = captionFace(postScriptName)) {
    font.setFamily(face->family);
    font.setBold(face->bold);
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double logicalDotsPerInch = screen ? screen->logicalDotsPerInchY() : 96.0;
  // Qt multiplies points by dpi / 72 to get pixels, so this factor cancels that out: 20 at 96 dpi
  // becomes 15 points, drawn 20 pixels high. The floor keeps the size above zero, which
  // setPointSizeF requires.
  font.setPointSizeF(std::max(pointSize, 0.1) * 72.0 / logicalDotsPerInch);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

DezuzaCaptionCueView::DezuzaCaptionCueView(QWidget* parent) : QWidget(parent) {
  setObjectName("dezuza.detail.captionOverlay");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void DezuzaCaptionCueView::setCaption(std::optional<DezuzaFramedScene::Caption> caption) {
  caption_ = std::move(caption);
  setVisible(caption_.has_value());
  update();
}

void DezuzaCaptionCueView::paintEvent(QPaintEvent*) {
  if (!caption_ || width() <= 0 || height() <= 0) return;
  // The names bind by position, so they must follow the order of Caption's members.
  const auto& [cue, style, renderSize, frame] = *caption_;
  const DezuzaCaptionCueLayout layout = DezuzaCaptionCueLayout::of(cue, style, renderSize, frame);
  // Set before the try so that it stands if fontPointSize throws: a cue size of 40 at a scale of
  // 0.5 gives 15.
  double pointSize = layout.viewScale * cue.fontSize * 0.75;
  try {
    pointSize = layout.viewScale * style.fontPointSize(cue.fontSize);
  } catch (const std::exception&) {
    // The face is missing: the stand-in face at about the cue's line height.
  }
  QFont font = captionFont(style.fontFamily, pointSize);
  // The tracking has to be on the font before the metrics are made, or the measured widths would
  // leave it out and the lines would sit off centre.
  font.setLetterSpacing(QFont::AbsoluteSpacing, layout.tracking);
  const QFontMetricsF metrics(font);

  // The block is drawn whole into one picture, which then casts the shadow.
  QImage block(size(), QImage::Format_ARGB32_Premultiplied);
  block.fill(Qt::transparent);
  {
    // The enclosing braces end this painter before the finished block is read for the shadow.
    QPainter painter(&block);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    const double top = layout.blockBottom - layout.blockHeight;
    for (std::size_t i = 0; i < cue.lines.size(); ++i) {
      const double lineTop = top + layout.lineHeight * static_cast<double>(i);
      const auto pieces = DezuzaCaptionCueLayout::attributed(cue.lines[i], cue.activeWordIndex, style);
      double textWidth = 0;
      for (const auto& piece : pieces) textWidth += metrics.horizontalAdvance(QString::fromStdString(piece.text));
      const double left = layout.blockMidX - textWidth / 2;
      // Neighbouring plates overlap by pad, half from each line, so no gap shows between them.
      if (layout.platePadding && style.backgroundColor) {
        const double pad = *layout.platePadding;
        painter.fillRect(QRectF(left - pad, lineTop - pad / 2, textWidth + 2 * pad, layout.lineHeight + pad),
                         captionColor(*style.backgroundColor));
      }
      // Centres ascent plus descent in the line: a height of 30 with ascent 20 and descent 6 puts
      // the baseline 2 + 20 = 22 below lineTop.
      const double baseline =
          lineTop + (layout.lineHeight - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent();
      auto drawLine = [&](const std::vector<DezuzaCaptionCueLayout::Piece>& line, double dx, double dy) {
        double x = left + dx;
        for (const auto& piece : line) {
          const QString text = QString::fromStdString(piece.text);
          painter.setPen(captionColor(piece.color));
          painter.drawText(QPointF(x, baseline + dy), text);
          x += metrics.horizontalAdvance(text);
        }
      };
      // The outline copies go down first, so the words drawn last cover their inner parts.
      if (layout.outlineRadius > 0) {
        const auto outline =
            DezuzaCaptionCueLayout::attributed(cue.lines[i], cue.activeWordIndex, style, style.strokeColor);
        for (const FramePoint& offset : DezuzaCaptionCueLayout::outlineOffsets(layout.outlineRadius)) {
          drawLine(outline, offset.x, offset.y);
        }
      }
      drawLine(pieces, 0, 0);
    }
  }

  QPainter painter(this);
  drawShadow(painter, block, captionColor(layout.shadowColor), layout.shadowRadius, layout.shadowOffsetY);
  painter.drawImage(0, 0, block);
}

}  // namespace dedava::dezuza
