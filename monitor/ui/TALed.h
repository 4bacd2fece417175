// A two-state lamp with its caption: a round light, lit or dark.
#ifndef KIV_TALED_H
#define KIV_TALED_H

#include <QColor>
#include <QString>
#include <QWidget>

namespace kiv {

class TALed : public QWidget {
    Q_OBJECT
public:
    explicit TALed(QWidget* parent = nullptr);

    bool IsLit() const { return Lit; }
    // Repaints only when the state changes.
    void SetLit(bool lit);
    QString text() const { return Caption; }
    void setText(const QString& text);
    void SetColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool Lit = false;
    QString Caption;
    QColor On{0x20, 0xd0, 0x20};
};

}  // namespace kiv

#endif
