#include "settings_ui/microphonesettings.h"

#include "audio/audiorecorder.h"
#include "common/config.h"
#include "common/logging.h"
#include "platform/audioinput.h"

#include <QJSEngine>
#include <QVariantMap>

#include <utility>

namespace voxendo {

MicrophoneSettings::MicrophoneSettings(platform::AudioInputProvider *inputs, Config &config, QObject *parent)
    : QObject(parent)
    , m_inputs(inputs)
    , m_list(inputs ? inputs->inputList() : nullptr)
    , m_config(config)
    , m_selected(config.get<QString>(Config::Key::MicrophoneInput).toUtf8())
{
    if (m_inputs)
        m_inputs->setPreferredInput(m_selected);
    if (m_list)
        connect(m_list, &platform::AudioInputList::changed, this, &MicrophoneSettings::onListChanged);
    onListChanged();
}

MicrophoneSettings *MicrophoneSettings::shared()
{
    static auto *instance = new MicrophoneSettings(AudioRecorder::shared().inputProvider(), Config::shared());
    return instance;
}

MicrophoneSettings *MicrophoneSettings::create(QQmlEngine *, QJSEngine *)
{
    MicrophoneSettings *instance = shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QVariantList MicrophoneSettings::inputs() const
{
    const QString defaultName = m_list && m_list->find(m_list->defaultInput())
                                    ? m_list->find(m_list->defaultInput())->description
                                    : QString();
    QVariantList result{QVariantMap{
        {QStringLiteral("name"), QString()},
        {QStringLiteral("label"), defaultName.isEmpty() ? tr("System default") : tr("System default (%1)").arg(defaultName)},
    }};
    if (m_list) {
        for (const platform::AudioInputDevice &input : m_list->inputs())
            result.append(QVariantMap{{QStringLiteral("name"), QString::fromUtf8(input.name)},
                                      {QStringLiteral("label"), input.description}});
    }
    return result;
}

void MicrophoneSettings::setSelectedInput(const QString &name)
{
    const QByteArray selected = name.toUtf8();
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_config.set(Config::Key::MicrophoneInput, name);
    if (m_inputs)
        m_inputs->setPreferredInput(m_selected);
    qCInfo(lcAudio) << "Microphone chosen:" << (name.isEmpty() ? QStringLiteral("the system default") : name);
    Q_EMIT selectionChanged();
    onListChanged(); // the meter follows at once
}

QString MicrophoneSettings::activeInput() const
{
    if (!m_list)
        return {};
    if (const platform::AudioInputDevice *chosen = m_selected.isEmpty() ? nullptr : m_list->find(m_selected))
        return chosen->description;
    const platform::AudioInputDevice *fallback = m_list->find(m_list->defaultInput());
    return fallback ? fallback->description : QString();
}

QString MicrophoneSettings::note() const
{
    // Nothing is said before the server has answered: the device may well be there.
    if (m_selected.isEmpty() || !m_list || !m_list->isKnown() || m_list->find(m_selected))
        return {};
    const QString name = m_seen.value(m_selected, QString::fromUtf8(m_selected));
    return tr("\u201c%1\u201d is not connected \u2014 using the system default.").arg(name);
}

QByteArray MicrophoneSettings::meterInput() const
{
    if (!m_list)
        return m_selected;
    if (!m_selected.isEmpty() && (m_list->find(m_selected) || !m_list->isKnown()))
        return m_selected;
    return m_list->defaultInput();
}

void MicrophoneSettings::onListChanged()
{
    if (m_list) {
        for (const platform::AudioInputDevice &input : m_list->inputs())
            m_seen.insert(input.name, input.description);
    }
    if (sender() == m_list) {
        Q_EMIT inputsChanged();
        Q_EMIT selectionChanged(); // the note and the active input depend on the list
    }
    const QByteArray meterInput = this->meterInput();
    if (meterInput != std::exchange(m_meterInput, meterInput))
        Q_EMIT meterInputChanged();
}

// ---- MicrophoneMeter ---------------------------------------------------------------------------

MicrophoneMeter::MicrophoneMeter(QObject *parent)
    : QObject(parent)
{
}

MicrophoneMeter::~MicrophoneMeter() = default;

void MicrophoneMeter::setSettings(MicrophoneSettings *settings)
{
    if (settings == m_settings)
        return;
    if (m_settings)
        m_settings->disconnect(this);
    m_settings = settings;
    if (m_settings)
        connect(m_settings, &MicrophoneSettings::meterInputChanged, this, &MicrophoneMeter::reopen);
    Q_EMIT settingsChanged();
    reopen();
}

void MicrophoneMeter::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
    reopen();
}

bool MicrophoneMeter::isOpen() const
{
    return m_meter != nullptr;
}

void MicrophoneMeter::reopen()
{
    close();
    if (!m_active || !m_settings || !m_settings->provider())
        return;
    auto meter = m_settings->provider()->openLevelMeter(m_settings->meterInput());
    if (!meter.ok()) {
        qCInfo(lcAudio) << "No level meter:" << meter.status.message;
        return; // tried again when the list of inputs changes (the server is back)
    }
    m_meter = std::move(*meter.value);
    connect(m_meter.get(), &platform::LevelMeter::levelChanged, this, &MicrophoneMeter::setLevel);
    // The input went away: the list will say so, and the meter follows it.
    connect(m_meter.get(), &platform::LevelMeter::lost, this, [this, meter = m_meter.get()] {
        if (m_meter.get() == meter)
            close();
    }, Qt::QueuedConnection);
    Q_EMIT openChanged();
}

void MicrophoneMeter::close()
{
    if (!m_meter)
        return;
    m_meter.reset();
    setLevel(0);
    Q_EMIT openChanged();
}

void MicrophoneMeter::setLevel(double level)
{
    if (qFuzzyCompare(level + 1, m_level + 1))
        return;
    m_level = level;
    Q_EMIT levelChanged();
}

} // namespace voxendo
