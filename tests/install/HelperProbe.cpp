// Prints the thumbnail helper that the library it runs with would start, or
// why it would start none.
#include <iostream>

#include "xfer/ThumbnailHelperProcess.h"

int main() {
    const auto& choice = ostrelcomm::ThumbnailHelperProcess::program();
    std::cout << (choice.whyNot.empty() ? choice.program.string() : choice.whyNot) << '\n';
}
