#pragma once
// TFormSV, the service window. It will hold the engineering console (traces, test
// commands, the station and worker lists); for now it is an empty window that the
// main window's corner click shows. The server's network timers do not depend on it.
#include <QWidget>

namespace qel {

class ServiceWindow final : public QWidget {
public:
    ServiceWindow();
};

} // namespace qel
