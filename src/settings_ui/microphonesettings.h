#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace voxendo {

class Config;
namespace platform {
class AudioInputList;
class AudioInputProvider;
class LevelMeter;
} // namespace platform

// The microphone the user picked in the Settings tab: the inputs the sound server offers, live,
// and the stored choice, which the recorder's provider uses from the next take on. The choice
// is kept by the input's name, so it survives restarts and comes back into use when the device
// is plugged in again. Main thread only.
class MicrophoneSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // [{name, label}]: "System default (<its description>)" with the name "" first, then every
    // input of the server in its order.
    Q_PROPERTY(QVariantList inputs READ inputs NOTIFY inputsChanged)
    // The chosen input's name; "" for the desktop's default.
    Q_PROPERTY(QString selectedInput READ selectedInput WRITE setSelectedInput NOTIFY selectionChanged)
    // What the next take records from, as the sound settings name it; empty while unknown.
    Q_PROPERTY(QString activeInput READ activeInput NOTIFY selectionChanged)
    // Why the choice is not used right now, in words; empty while it is.
    Q_PROPERTY(QString note READ note NOTIFY selectionChanged)

public:
    MicrophoneSettings(platform::AudioInputProvider *inputs, Config &config, QObject *parent = nullptr);

    // Over the shared recorder's provider and the user's settings file.
    static MicrophoneSettings *shared();
    static MicrophoneSettings *create(QQmlEngine *, QJSEngine *);

    QVariantList inputs() const;
    QString selectedInput() const { return QString::fromUtf8(m_selected); }
    // Stores `name` and hands it to the provider.
    void setSelectedInput(const QString &name);
    QString activeInput() const;
    QString note() const;

    // The input a level meter listens to now: the chosen one while it is there, else the
    // default ("" while the server has not said which that is).
    QByteArray meterInput() const;
    platform::AudioInputProvider *provider() const { return m_inputs; }

Q_SIGNALS:
    void inputsChanged();
    void selectionChanged();
    void meterInputChanged();

private:
    void onListChanged();

    platform::AudioInputProvider *m_inputs;
    platform::AudioInputList *m_list;
    Config &m_config;
    QByteArray m_selected;
    QByteArray m_meterInput;
    // Descriptions of inputs seen while Voxendo ran, to name one that is unplugged.
    QHash<QByteArray, QString> m_seen;
};

// The level of the microphone while it is shown: opens a peak meter on the settings' input when
// active, follows a change of choice at once, and closes it when inactive or deleted, so the
// input is open only while somebody looks at the level.
class MicrophoneMeter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(voxendo::MicrophoneSettings *settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    // The loudest sample of the last twenty-fifth of a second, 0..1; 0 while closed.
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    // A meter stream is open.
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)

public:
    explicit MicrophoneMeter(QObject *parent = nullptr);
    ~MicrophoneMeter() override;

    MicrophoneSettings *settings() const { return m_settings; }
    void setSettings(MicrophoneSettings *settings);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    double level() const { return m_level; }
    bool isOpen() const;

Q_SIGNALS:
    void settingsChanged();
    void activeChanged();
    void levelChanged();
    void openChanged();

private:
    void reopen();
    void close();
    void setLevel(double level);

    QPointer<MicrophoneSettings> m_settings;
    bool m_active = false;
    double m_level = 0;
    std::unique_ptr<platform::LevelMeter> m_meter;
};

} // namespace voxendo
