#include "platform/base/fileutil.h"
#include "platform/ui/app.h"
#include "vyxplay.h"

int main(int argc, char** argv) {
  // Artwork files beside the program are found when the built-in ones lack one.
  vyx::ui::AddResourceFolder(vyx::JoinPath(vyx::ExecutableFolder(), "res"));
  CVYXPlayApp app(argc, argv);
  return app.Run();
}
