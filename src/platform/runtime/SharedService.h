#pragma once

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

#include <memory>
#include <utility>

// One process-wide instance of a service type T (the pasteboard, the notification
// centres, the preferences service, the workspace, the alert presenter...). The
// instance is made on first use by T::makeDefaultService(), unless one was installed.
// Service classes keep their usual accessor (Pasteboard::general(), ...) and forward it
// to SharedService<T>::get().
//
// Tests, and main() when it wires the program, replace a service for a scope with
// ScopedOverride<T>; nothing else swaps a shared service.
//
// A reference answered by get() stays valid while the instance is installed: code that
// keeps a service beyond one call holds instance() (a shared_ptr) instead.
template <typename T> class SharedService
{
public:
    static T &get() { return *instance(); }

    static std::shared_ptr<T> instance()
    {
        QMutexLocker lock(&mutex());
        auto &current = slot();
        if (!current)
            current = T::makeDefaultService();
        return current;
    }

    // Installs replacement (null: the default is made again on next use); answers the
    // instance it replaced, possibly null.
    static std::shared_ptr<T> exchange(std::shared_ptr<T> replacement)
    {
        QMutexLocker lock(&mutex());
        return std::exchange(slot(), std::move(replacement));
    }

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static std::shared_ptr<T> &slot()
    {
        static std::shared_ptr<T> s;
        return s;
    }
};

// Installs a replacement service for the life of the guard and puts the previous one
// back when it ends. Guards nest; end them in reverse order of creation.
template <typename T> class ScopedOverride
{
public:
    explicit ScopedOverride(std::shared_ptr<T> replacement)
        : m_replacement(std::move(replacement))
        , m_previous(SharedService<T>::exchange(m_replacement))
    { }
    // A replacement the caller owns (a fake on the test's stack); it must outlive the guard.
    explicit ScopedOverride(T &replacement)
        : ScopedOverride(std::shared_ptr<T>(&replacement, [](T *) {}))
    { }
    ~ScopedOverride() { SharedService<T>::exchange(std::move(m_previous)); }

    ScopedOverride(const ScopedOverride &) = delete;
    ScopedOverride &operator=(const ScopedOverride &) = delete;

    T &get() const { return *m_replacement; }
    T *operator->() const { return m_replacement.get(); }

private:
    std::shared_ptr<T> m_replacement;
    std::shared_ptr<T> m_previous;
};

// The default instance of a QObject service that must not outlive the application (it
// holds timers, icons or windows): a child of the application when there is one, so it
// ends with it; else it ends with the process. Made on the application's thread.
template <typename T, typename... Args> std::shared_ptr<T> makeApplicationOwnedService(Args &&...args)
{
    T *object = new T(std::forward<Args>(args)...);
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return std::shared_ptr<T>(object);
    if (object->thread() != application->thread())
        object->moveToThread(application->thread());
    object->setParent(application);
    return std::shared_ptr<T>(object, [guard = QPointer<T>(object)](T *) { delete guard.data(); });
}
