// SPDX-License-Identifier: MIT
// A drag source for the end-to-end tests: a 200 x 200 window titled "drag-source" at the screen's
// top-left corner that offers the file named on the command line as a text/uri-list when a drag
// starts on it (what a file manager offers). Prints "ready" once shown, "drag-begin" and
// "drag-end" for each drag, and "sent <uri>" when the drop target asked for the data.
#include <gtk/gtk.h>
#include <stdio.h>

static char *uri;

static void on_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info,
                   guint time, gpointer user) {
    (void)widget; (void)context; (void)info; (void)time; (void)user;
    gchar *uris[] = {uri, NULL};
    gtk_selection_data_set_uris(data, uris);
    printf("sent %s\n", uri);
    fflush(stdout);
}

static void on_begin(GtkWidget *widget, GdkDragContext *context, gpointer user) {
    (void)widget; (void)context; (void)user;
    printf("drag-begin\n");
    fflush(stdout);
}

static void on_end(GtkWidget *widget, GdkDragContext *context, gpointer user) {
    (void)widget; (void)context; (void)user;
    printf("drag-end\n");
    fflush(stdout);
}

static gboolean on_mapped(GtkWidget *widget, GdkEvent *event, gpointer user) {
    (void)widget; (void)event; (void)user;
    printf("ready\n");
    fflush(stdout);
    return FALSE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        fprintf(stderr, "usage: drag_source FILE\n");
        return 2;
    }
    uri = g_filename_to_uri(argv[1], NULL, NULL);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget *box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry targets[] = {{(gchar *)"text/uri-list", 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    g_free(uri);
    return 0;
}
