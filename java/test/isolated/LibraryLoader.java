package isolated;

/** Loads the native library from a class loader that cannot see the class it serves. */
public final class LibraryLoader {
    static {
        System.loadLibrary(com.orvik.util.TalvexLibrary.NAME);
    }

    private LibraryLoader() {}
}
