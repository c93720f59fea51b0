#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <utility>

#include "Platform/Error.h"

namespace Platform {

// Reference counting for C types of GLib and the libraries built on it. GObject
// types use g_object_ref/unref; other boxed types specialise GRefTraits.
template <typename T> struct GRefTraits {
    static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
    static T* refSink(T* p) { return static_cast<T*>(g_object_ref_sink(p)); }
    static void unref(T* p) { g_object_unref(p); }
};

#define FENWIX_GREF_TRAITS(Type, refFn, unrefFn)                                                             \
    template <> struct GRefTraits<Type> {                                                                    \
        static Type* ref(Type* p) { return refFn(p); }                                                       \
        static Type* refSink(Type* p) { return refFn(p); }                                                   \
        static void unref(Type* p) { unrefFn(p); }                                                           \
    };

FENWIX_GREF_TRAITS(GBytes, g_bytes_ref, g_bytes_unref)
FENWIX_GREF_TRAITS(GDateTime, g_date_time_ref, g_date_time_unref)
FENWIX_GREF_TRAITS(GMainContext, g_main_context_ref, g_main_context_unref)
FENWIX_GREF_TRAITS(GMainLoop, g_main_loop_ref, g_main_loop_unref)
FENWIX_GREF_TRAITS(GSource, g_source_ref, g_source_unref)
FENWIX_GREF_TRAITS(GUri, g_uri_ref, g_uri_unref)
FENWIX_GREF_TRAITS(GVariant, g_variant_ref_sink, g_variant_unref)
FENWIX_GREF_TRAITS(GHashTable, g_hash_table_ref, g_hash_table_unref)

// Adopting a transfer-full pointer and taking a new reference are different
// operations, and the call site says which one it means.
template <typename T> class GRef {
  public:
    GRef() = default;
    GRef(std::nullptr_t) {}
    GRef(const GRef& other) : m_ptr(other.m_ptr ? GRefTraits<T>::ref(other.m_ptr) : nullptr) {}
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ~GRef() { reset(); }

    GRef& operator=(GRef other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    // Takes over a reference the caller owns (a transfer-full return).
    static GRef adopt(T* p) {
        GRef r;
        r.m_ptr = p;
        return r;
    }
    // Adds a reference of our own; floating references are sunk.
    static GRef retain(T* p) {
        GRef r;
        r.m_ptr = p ? GRefTraits<T>::refSink(p) : nullptr;
        return r;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    T* release() { return std::exchange(m_ptr, nullptr); }
    void reset() {
        if (auto* p = std::exchange(m_ptr, nullptr))
            GRefTraits<T>::unref(p);
    }

    friend bool operator==(const GRef& a, const GRef& b) { return a.m_ptr == b.m_ptr; }

  private:
    T* m_ptr = nullptr;
};

template <typename T> GRef<T> adoptGRef(T* p) {
    return GRef<T>::adopt(p);
}
template <typename T> GRef<T> retainGRef(T* p) {
    return GRef<T>::retain(p);
}

// Memory that is only freed (g_free and friends).
template <typename T, void (*Free)(T*)> class GUnique {
  public:
    GUnique() = default;
    explicit GUnique(T* p) : m_ptr(p) {}
    GUnique(const GUnique&) = delete;
    GUnique& operator=(const GUnique&) = delete;
    GUnique(GUnique&& o) noexcept : m_ptr(std::exchange(o.m_ptr, nullptr)) {}
    GUnique& operator=(GUnique&& o) noexcept {
        std::swap(m_ptr, o.m_ptr);
        return *this;
    }
    ~GUnique() {
        if (m_ptr)
            Free(m_ptr);
    }
    T* get() const { return m_ptr; }
    T** out() {
        reset();
        return &m_ptr;
    }
    explicit operator bool() const { return m_ptr != nullptr; }
    void reset() {
        if (auto* p = std::exchange(m_ptr, nullptr))
            Free(p);
    }

  private:
    T* m_ptr = nullptr;
};

inline void gcharFree(char* p) {
    g_free(p);
}
inline void gstrvFree(char** p) {
    g_strfreev(p);
}
using GOwnedString = GUnique<char, gcharFree>;
using GOwnedStrv = GUnique<char*, gstrvFree>;

// A GLib call that failed without saying why.
enum class GLibError { Unknown = 0 };
inline const char* errorDomain(GLibError) {
    return "GLibError";
}
inline const char* errorMessage(GLibError) {
    return "Unknown error";
}

// A GError becomes an Error at the C boundary: a cancellation stays recognisable,
// anything else carries the library's own domain, code and description.
inline Error errorFromGError(const GError* error) {
    if (!error)
        return errorOf(GLibError::Unknown);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return errorOf(CancelError::Cancelled);
    return Error{g_quark_to_string(error->domain), error->code, error->message ? error->message : ""};
}

// Holds the GError of an out-parameter and turns it into an Error value.
class GErrorOut {
  public:
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    ~GErrorOut() { g_clear_error(&m_error); }

    GError** out() {
        g_clear_error(&m_error);
        return &m_error;
    }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    bool isCancelled() const { return m_error && g_error_matches(m_error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
    Error toError() const { return errorFromGError(m_error); }

  private:
    GError* m_error = nullptr;
};

// A signal connection that is broken when this object goes away.
class SignalHandler {
  public:
    SignalHandler() = default;
    SignalHandler(gpointer instance, gulong id) : m_instance(instance), m_id(id) {
        if (m_instance)
            g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
    }
    SignalHandler(const SignalHandler&) = delete;
    SignalHandler& operator=(const SignalHandler&) = delete;
    SignalHandler(SignalHandler&& o) noexcept { *this = std::move(o); }
    SignalHandler& operator=(SignalHandler&& o) noexcept {
        if (this != &o) {
            disconnect();
            m_instance = o.m_instance;
            m_id = std::exchange(o.m_id, 0);
            if (m_instance) {
                g_object_remove_weak_pointer(G_OBJECT(m_instance), &o.m_instance);
                g_object_add_weak_pointer(G_OBJECT(m_instance), &m_instance);
            }
            o.m_instance = nullptr;
        }
        return *this;
    }
    ~SignalHandler() { disconnect(); }

    void disconnect() {
        if (m_instance) {
            g_object_remove_weak_pointer(G_OBJECT(m_instance), &m_instance);
            if (m_id)
                g_signal_handler_disconnect(m_instance, m_id);
        }
        m_instance = nullptr;
        m_id = 0;
    }

  private:
    gpointer m_instance = nullptr;
    gulong m_id = 0;
};

// A main-loop source id removed with its owner.
class SourceId {
  public:
    SourceId() = default;
    explicit SourceId(guint id) : m_id(id) {}
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    SourceId(SourceId&& o) noexcept : m_id(std::exchange(o.m_id, 0)) {}
    SourceId& operator=(SourceId&& o) noexcept {
        if (this != &o) {
            cancel();
            m_id = std::exchange(o.m_id, 0);
        }
        return *this;
    }
    ~SourceId() { cancel(); }
    void cancel() {
        if (m_id)
            g_source_remove(std::exchange(m_id, 0));
    }
    // The source ran and removed itself: forget the id without removing it.
    void forget() { m_id = 0; }
    explicit operator bool() const { return m_id != 0; }

  private:
    guint m_id = 0;
};

} // namespace Platform
