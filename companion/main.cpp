#include <string>
#include <vector>

#include "Platform/MainContext.h"
#include "companion/Tool.h"

int main(int argc, char** argv) {
    Platform::markMainThread();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return Companion::runTool(arguments, Companion::DataFolder::standard());
}
