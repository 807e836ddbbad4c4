// Prints the thumbnail helper that the library it runs with would start.
#include <iostream>

#include "xfer/ThumbnailHelperProcess.h"

int main() { std::cout << ostrelcomm::ThumbnailHelperProcess::program().string() << '\n'; }
