#pragma once
// TFormSQL, the SQL test window, opened from the service window. For now an empty
// window in its place among the five.
#include <QWidget>

namespace qel {

class SqlWindow final : public QWidget {
public:
    SqlWindow();
};

} // namespace qel
