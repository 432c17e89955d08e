#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("corvane 0.1.0");
        return 0;
    }
    std::fputs("corvane: the desktop shell is not built yet\n", stderr);
    return 1;
}
