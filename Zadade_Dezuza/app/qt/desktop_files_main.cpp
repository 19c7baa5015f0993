// zareve-desktop-files FOLDER: writes what the installation gives the desktop
// into FOLDER: the desktop entry "<application id>.desktop", the session
// package's type "<application id>.xml" and the studio mark as a 256-pixel
// icon "<application id>.png". Run at build time, without a display. A
// failure leaves none of the three behind (and no folder it made).
// The core's headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_desktop_entry.h"
#include "foundation/command_line.h"
#include "look/dezuza_branding.h"

#include "look/qt/dezuza_studio_mark.h"
#include "look/qt/dezuza_theme.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

bool write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

const dedava::CommandLine commandLine =
    dedava::CommandLine("zareve-desktop-files",
                        "Writes the desktop entry, the session package's MIME type and the icon of the installed "
                        "program into a folder.")
        .positional("<folder>", dedava::ArgumentValue::outputFolder("the folder to write the three files into"));

int writeFiles(int argc, char** argv, const dedava::CommandLineArguments& arguments) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const std::filesystem::path folder = *arguments.path("<folder>");
  const std::string id(dedava::dezuza::DezuzaBranding::applicationIdentifier);
  std::vector<std::unique_ptr<dedava::PartialOutput>> made;
  if (std::filesystem::create_directory(folder)) made.push_back(std::make_unique<dedava::PartialOutput>(folder));
  const std::filesystem::path entry = folder / (id + ".desktop"), types = folder / (id + ".xml"),
                              iconFile = folder / (id + ".png");
  for (const auto& file : {entry, types, iconFile}) made.push_back(std::make_unique<dedava::PartialOutput>(file));
  if (!write(entry, dedava::dezuza::DezuzaDesktopEntry::desktopFile()) ||
      !write(types, dedava::dezuza::DezuzaDesktopEntry::mimePackage())) {
    throw std::runtime_error("could not write into " + folder.string());
  }
  constexpr int side = 256;
  QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  dedava::dezuza::DezuzaStudioMark::paint(
      painter, side,
      dedava::dezuza::DezuzaTheme::color(dedava::dezuza::ColorRef{dedava::dezuza::ThemeColor::accent},
                                         dedava::dezuza::Appearance::light));
  painter.end();
  if (!icon.save(QString::fromStdString(iconFile.string()), "PNG")) {
    throw std::runtime_error("could not write the icon into " + folder.string());
  }
  for (auto& output : made) output->keep();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return dedava::runCommandLineProgram(commandLine, argc, argv, [&](const dedava::CommandLineArguments& arguments) {
    return writeFiles(argc, argv, arguments);
  });
}
