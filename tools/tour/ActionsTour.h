// The monitoring window's device actions pictured while it watches: the
// menus, the set I/O window in both modes, the change list before a
// configuration write (answered No: nothing is written) and the clock box.
#ifndef KIV_ACTIONSTOUR_H
#define KIV_ACTIONSTOUR_H

#include <QString>
#include <functional>

class QWidget;

namespace kiv {

class TMainFrm;
class TSetIoFrm;

using TSavePicture = std::function<void(QWidget*, const QString& name)>;

void ActionPictures(TMainFrm& frm, TSetIoFrm& setIo, const QString& folder, const TSavePicture& save);

}  // namespace kiv

#endif
