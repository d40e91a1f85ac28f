#include "app/start.hpp"

int main(int argc, char** argv) { return klubwerk::app::app_hauptprogramm(argc, argv); }
