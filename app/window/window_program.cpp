// The window as a program of its own (Linux): pingtool becomes it when a display is there
// and only a host is given, which it takes as the first argument, as the window does.
#include <string>

#include "app/window/window.h"

int main(int argc, char** argv) {
    return app::RunWindow(argc, argv, argc > 1 ? argv[1] : "");
}
