// The program's entry and its outermost frame.
#pragma once

namespace klubwerk::app {

int app_hauptprogramm(int argc, char** argv);

}  // namespace klubwerk::app
