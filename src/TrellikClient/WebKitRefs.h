#pragma once

#include "Platform/GLibPtr.h"

typedef struct _WebKitScriptDialog WebKitScriptDialog;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitUserStyleSheet WebKitUserStyleSheet;

// GRef for WebKit's reference-counted types that are not GObjects. Declared
// without WebKit's headers, so that a header can hold them, and declared in one
// place, so that every file that holds one counts it the same way.
#define FENWIX_WEBKIT_GREF_TRAITS(Type)                                                                      \
    template <> struct Platform::GRefTraits<Type> {                                                          \
        static Type* ref(Type* p);                                                                           \
        static Type* refSink(Type* p);                                                                       \
        static void unref(Type* p);                                                                          \
    };

FENWIX_WEBKIT_GREF_TRAITS(WebKitScriptDialog)
FENWIX_WEBKIT_GREF_TRAITS(WebKitScriptMessageReply)
FENWIX_WEBKIT_GREF_TRAITS(WebKitUserScript)
FENWIX_WEBKIT_GREF_TRAITS(WebKitUserStyleSheet)

#undef FENWIX_WEBKIT_GREF_TRAITS
