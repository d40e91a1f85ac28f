// The default icon list of every window, from the program's PNGs.
#include "impl.hpp"

namespace klubwerk::host_gtk {

void set_default_icons(const std::vector<std::string>& pngs) {
    std::vector<gobject_ptr<GdkPixbuf>> pixbufs;
    for (const auto& png : pngs) {
        auto loader = gobject_ptr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader) continue;
        bool ok =
            gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
        ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
        if (auto pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr)
            pixbufs.push_back(gobject_ptr<GdkPixbuf>::borrow(pixbuf));
    }
    // Without icons the windows go on with the system's default.
    if (pixbufs.empty()) return;
    // GTK takes references of its own to the list's icons.
    base::handle<GList, g_list_free> list;
    for (const auto& p : pixbufs) list.reset(g_list_append(list.release(), p.get()));
    gtk_window_set_default_icon_list(list.get());
}

}  // namespace klubwerk::host_gtk
