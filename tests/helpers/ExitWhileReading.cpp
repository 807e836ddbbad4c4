// A program that ends while a folder is read on another thread, as the
// application ends when its window closes while the local pane's listing is
// read on a worker.
//
//   quorvel-test-exit-while-reading FIRST SECOND
//
// Reads FIRST on its own thread, as the window lists its first folder, then
// starts reading SECOND on another thread and returns from main at once. Its
// exit status is 0 when the exit went cleanly, 2 for wrong arguments.

#include <filesystem>
#include <thread>

#include "app/local/Directory.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    (void)quorvel::Directory::read(argv[1]);
    std::thread([folder = std::filesystem::path(argv[2])] { (void)quorvel::Directory::read(folder); }).detach();
    return 0;
}
