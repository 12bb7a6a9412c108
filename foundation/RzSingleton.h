#pragma once

// Mix-in through which a class registers its one instance. The pointer is
// set when the object is built and cleared when any instance is destroyed.
// It changes only on the main thread while no audio runs; readers on other
// threads see a stable value.
template <class T> class RzSingleton
{
public:
    explicit RzSingleton(T *object) { s_instance = object; }
    ~RzSingleton() { s_instance = nullptr; }

    RzSingleton(const RzSingleton &) = delete;
    RzSingleton &operator=(const RzSingleton &) = delete;

    static T *instance() { return s_instance; }

private:
    static inline T *s_instance = nullptr;
};
