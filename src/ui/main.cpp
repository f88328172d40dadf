#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow root;
    root.setWindowTitle("Velquor 1.0.0");
    root.resize(1400, 860);
    root.show();
    return app.exec();
}
