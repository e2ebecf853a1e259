// SPDX-License-Identifier: MIT
// A desktop notification service for the end-to-end tests: owns org.freedesktop.Notifications on
// the session bus the test started, prints "ready" once it has the name, prints each Notify call
// as one JSON line ({"id":…,"app":…,"summary":…,"body":…,"actions":[…]}) and answers with a new
// id. A line "invoke <id> <action key>" on standard input emits ActionInvoked and then
// NotificationClosed (reason 2, dismissed by the user) for that notification. CloseNotification
// prints "closed <id>" and emits NotificationClosed (reason 3, closed by a call). With
// NOTIFICATION_BODY_MARKUP set in its environment it announces the "body-markup" capability.
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

// Answers notification calls on the session bus and reports them on standard output, while
// commands on standard input play the user's clicks. One GLib main loop drives it all: on_call
// serves the bus methods and on_stdin turns command lines into signals. main registers the object
// before asking for the bus name, and on_name announces readiness once the name is held. The end
// of the input or the loss of the name stops the loop. This XML is what GDBus checks calls
// against, so its signatures must match the format strings in on_call.
static const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// Opened in main before any callback can run, and used by both callbacks that emit signals.
static GDBusConnection *bus;
// Incremented before use, so the first notification gets id 1 and 0 is not handed out at the
// start.
static guint32 last_id;

static void print_json_string(GString *out, const char *text) {
    g_string_append_c(out, '"');
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        if (*p == '"' || *p == '\\') g_string_append_printf(out, "\\%c", *p);
        else if (*p < 0x20) g_string_append_printf(out, "\\u%04x", *p);
        else g_string_append_c(out, (char)*p);
    }
    g_string_append_c(out, '"');
}

static void on_call(GDBusConnection *connection, const gchar *sender, const gchar *path,
                    const gchar *interface, const gchar *method, GVariant *parameters,
                    GDBusMethodInvocation *invocation, gpointer data) {
    (void)connection; (void)sender; (void)path; (void)interface; (void)data;
    if (strcmp(method, "Notify") == 0) {
        const char *app, *icon, *summary, *body;
        guint32 replaces;
        GVariantIter *actions;
        GVariant *hints;
        gint32 timeout;
        // The "&s" strings point into `parameters` and must not be freed. The iterator and the
        // hints are new references, released at the end of this branch.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                      &actions, &hints, &timeout);
        // The id to replace is read but not used: a replacing call gets a fresh id like any other.
        guint32 id = ++last_id;
        GString *line = g_string_new(NULL);
        g_string_append_printf(line, "{\"id\":%u,\"app\":", id);
        print_json_string(line, app);
        g_string_append(line, ",\"icon\":");
        print_json_string(line, icon);
        // The lookup leaves this untouched when the hint is absent or not a string, so the field
        // is then printed as "".
        const char *entry = "";
        g_variant_lookup(hints, "desktop-entry", "&s", &entry);
        g_string_append(line, ",\"desktop_entry\":");
        print_json_string(line, entry);
        g_string_append(line, ",\"summary\":");
        print_json_string(line, summary);
        g_string_append(line, ",\"body\":");
        print_json_string(line, body);
        g_string_append(line, ",\"actions\":[");
        const char *action;
        gboolean first = TRUE;
        // The strings are borrowed from the iterator's array, so the loop frees none of them. The
        // array is printed flat, in the order sent.
        while (g_variant_iter_next(actions, "&s", &action)) {
            if (!first) g_string_append_c(line, ',');
            first = FALSE;
            print_json_string(line, action);
        }
        g_string_append(line, "]}");
        printf("%s\n", line->str);
        // Output to a pipe is buffered in blocks; without the flush a waiting test would not see
        // the line. It is also written before the reply, so it is out by the time the caller
        // learns the id.
        fflush(stdout);
        g_string_free(line, TRUE);
        g_variant_iter_free(actions);
        g_variant_unref(hints);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (strcmp(method, "CloseNotification") == 0) {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        // NULL is the reply of a method without results. The signal follows it, for whatever id
        // was given, whether or not that id was ever issued.
        g_dbus_method_invocation_return_value(invocation, NULL);
        g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "NotificationClosed",
                                      g_variant_new("(uu)", id, 3u), NULL);
        printf("closed %u\n", id);
        fflush(stdout);
    } else if (strcmp(method, "GetCapabilities") == 0) {
        // Two NULLs: the first is the slot for the optional capability, the second keeps the array
        // terminated once that slot is filled.
        const char *caps[] = {"actions", "body", NULL, NULL};
        if (g_getenv("NOTIFICATION_BODY_MARKUP")) caps[2] = "body-markup";
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
        // GetServerInformation is the one declared method left, so it needs no test of its name; a
        // method added to the XML needs its own branch above.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "test notifications", "orlune tests", "1", "1.2"));
    }
}

static gboolean on_stdin(GIOChannel *channel, GIOCondition condition, gpointer data) {
    (void)condition; (void)data;
    gchar *text = NULL;
    GIOStatus status = g_io_channel_read_line(channel, &text, NULL, NULL, NULL);
    // Closing the program's standard input is the way to stop it. Removing the source keeps the
    // watch from firing again on the closed input.
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit((GMainLoop *)data);
        return G_SOURCE_REMOVE;
    }
    guint id = 0;
    char key[256];
    // "invoke 3 default" gives id 3 and key "default". The width of 255 leaves room for the
    // terminating zero in `key`, and a key ends at the first space. Lines that do not give both
    // values are ignored.
    if (text && sscanf(text, "invoke %u %255s", &id, key) == 2) {
        g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, key), NULL);
        g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "NotificationClosed",
                                      g_variant_new("(uu)", id, 2u), NULL);
        // Emitting only queues a signal. The flush sends both before "invoked" is printed, so a
        // test that reads that line knows they have left this process.
        g_dbus_connection_flush_sync(bus, NULL, NULL);
        printf("invoked %u %s\n", id, key);
        fflush(stdout);
    }
    g_free(text);
    return G_SOURCE_CONTINUE;
}

static void on_name(GDBusConnection *connection, const gchar *name, gpointer data) {
    (void)connection; (void)name; (void)data;
    printf("ready\n");
    fflush(stdout);
}

// GDBus calls this both when the name cannot be obtained at first and when it is lost later.
// Either way the loop ends and main cleans up.
static void on_name_lost(GDBusConnection *connection, const gchar *name, gpointer data) {
    (void)connection; (void)data;
    fprintf(stderr, "could not own %s\n", name);
    g_main_loop_quit((GMainLoop *)data);
}

int main(void) {
    GError *error = NULL;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    // Handed as user data to the name callbacks and the input watch, which use it to stop the
    // program.
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
    static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
    // Comes before the name request: a client that sees the name can call at once, and the object
    // must be there to answer.
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                      &vtable, NULL, NULL, NULL);
    g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 on_name, on_name_lost, loop, NULL);
    GIOChannel *input = g_io_channel_unix_new(0);
    // The hang-up condition wakes on_stdin when the writing end closes with nothing left to read,
    // so that it can see the end of the input.
    g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_stdin, loop);
    g_main_loop_run(loop);
    g_io_channel_unref(input);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    return 0;
}
