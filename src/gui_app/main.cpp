// murdal-app: the desktop launcher.
#include "gui_app/launcher.hpp"

int main() { return murdal::gui_app::run(); }
