// The reference for the launch and idle scripts: the least a Qt program does to show a
// main window with a table. Like the probe in the end-to-end build of Keylooms, it marks
// the moment its window is first shown by creating $HOME/probe-shown.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTableView>

namespace {
class ShownWatcher : public QObject
{
protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMainWindow *>(object)) {
            QFile(QDir::homePath() + QStringLiteral("/probe-shown")).open(QIODevice::WriteOnly);
            qApp->removeEventFilter(this);
        }
        return false;
    }
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ShownWatcher watcher;
    app.installEventFilter(&watcher);
    QStandardItemModel model(3, 2);
    QMainWindow window;
    auto *table = new QTableView(&window);
    table->setModel(&model);
    window.setCentralWidget(table);
    window.resize(800, 500);
    window.show();
    return app.exec();
}
