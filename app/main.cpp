#include "app/App.h"

int main(int argc, char** argv) { return Lumivex::Start(argc, argv); }
