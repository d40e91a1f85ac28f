#include "app/start.hpp"

#include <cstdio>

namespace klubwerk::app {

int app_hauptprogramm(int, char**) {
    std::fputs("Klubwerks-CMS konnte nicht gestartet werden: noch kein Host\n", stderr);
    return 1;
}

}  // namespace klubwerk::app
