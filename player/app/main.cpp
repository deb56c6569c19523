#include "platform/base/fileutil.h"
#include "platform/ui/app.h"
#include "platform/ui/webview.h"
#include "player/app/vyxplay.h"

int main(int argc, char** argv) {
  // Artwork files beside the program are found when the built-in ones lack one.
  vyx::ui::AddResourceFolder(vyx::JoinPath(vyx::ExecutableFolder(), "res"));
  // The map panel's web engine needs its settings before the application exists.
  vyx::ui::WebView::PrepareProcess();
  CVYXPlayApp app(argc, argv);
  return app.Run();
}
