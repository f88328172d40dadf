// Starts Qt as the program does and prints, one a line, the arguments that Qt left: what the
// command-line test holds the program's list of Qt's options against.

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        std::printf("%s\n", argv[i]);
    return 0;
}
