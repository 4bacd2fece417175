// What a node of the device tree carries when it is dragged onto the
// outputs or the weather routing tree: the node (the root or a device index).
#ifndef KIV_DEVICEDRAG_H
#define KIV_DEVICEDRAG_H

#include <QMimeData>
#include <QString>

#include <memory>
#include <optional>

namespace kiv {

inline const QString DeviceNodeMimeType = QStringLiteral("application/x-kivnet-device-node");

inline std::unique_ptr<QMimeData> DeviceNodeMime(int node)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(DeviceNodeMimeType, QByteArray::number(node));
    return data;
}

inline std::optional<int> DeviceNodeOf(const QMimeData* data)
{
    if (!data || !data->hasFormat(DeviceNodeMimeType))
        return std::nullopt;
    bool ok = false;
    const int node = data->data(DeviceNodeMimeType).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return node;
}

}  // namespace kiv

#endif
