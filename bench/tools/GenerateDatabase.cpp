// Writes a large, realistic KDBX database for the side-by-side comparisons.
//   kdbx-generate OUT.kdbx [ENTRIES] [AES-KDF ROUNDS] [MAJOR VERSION 3|4]   (password on stdin)
#include <iostream>
#include <string>

#include "LargeDatabase.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: kdbx-generate OUT.kdbx [ENTRIES] [AES-KDF ROUNDS] [3|4]  (password on stdin)\n";
        return 2;
    }
    benchsupport::LargeDatabase spec;
    if (argc > 2) spec.entries = std::stoi(argv[2]);
    if (argc > 3) spec.aesKdfRounds = std::stoull(argv[3]);
    if (argc > 4) spec.majorVersion = std::stoi(argv[4]);
    std::string password;
    std::getline(std::cin, password);
    spec.build(password).save(argv[1]);
    std::cerr << "wrote " << argv[1] << ": KDBX " << spec.majorVersion << ", " << spec.entries << " entries, "
              << spec.aesKdfRounds << " AES-KDF rounds\n";
    return 0;
}
