#include "modules/remote/virtual_display.hpp"

namespace korvale::remote::virtual_display {

ScreenList& SCREENS() {
  static ScreenList list;
  return list;
}

}  // namespace korvale::remote::virtual_display
