// The speech worker mode as its own small program, for tests that cannot use the server binary.
#include "stt/stt_worker_main.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == QLatin1String(murvel::kSttWorkerFlag))
        arguments.removeFirst();
    return murvel::runSttWorker(arguments);
}
