// A real Java host of the logger: declares the two native methods, loads the built
// library (-Dqev.library=<absolute path>) and runs one scenario, named by its first
// argument, in this virtual machine. Exits 1 when a check fails.
package com.kov.qev;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;

public final class QEVLogger {
    static native void initializeQEVLoggingNative(String folder);

    static native boolean configureQEVLoggingNative(String folder, String location, String product, String version,
            int size, int logLevel, int traceLevel, int maxFiles, int enableLogging, int enableTracing);

    private static final String FOUND = "The QEV Log Configuration file was found.";
    private static final String NOT_FOUND = "The QEV Log Configuration file wasn't found.";
    private static final String CONFIG = "QEV_Log_Config.txt";
    private static final Path CWD = Paths.get("").toAbsolutePath();
    private static int failures = 0;

    public static void main(String[] args) throws Exception {
        System.load(System.getProperty("qev.library"));
        switch (args[0]) {
            case "init-null-then-folder": initNullThenFolder(); break;
            case "init-empty-folder": initEmptyFolder(); break;
            case "init-nul-cut": initNulCut(); break;
            case "configure-writes-new-content": configureWritesNewContent(); break;
            case "configure-null-strings": configureNullStrings(); break;
            case "configure-folder-bounds": configureFolderBounds(); break;
            case "configure-out-of-range": configureOutOfRange(); break;
            case "configure-nul-cut": configureNulCut(); break;
            case "configure-surrogates": configureSurrogates(); break;
            default: check(false, "unknown scenario " + args[0]);
        }
        if (failures > 0) System.exit(1);
        System.out.println("passed: " + args[0]);
    }

    // ---- the start ----

    private static void initNullThenFolder() throws IOException {
        initializeQEVLoggingNative(null);
        check(logFiles().isEmpty(), "a null folder writes no log file");

        Path folder = Files.createDirectory(CWD.resolve("config"));
        initializeQEVLoggingNative(folder.toString());
        List<Path> files = logFiles();
        check(files.size() == 1, "the start with a folder writes one log file, got " + files);
        if (files.isEmpty()) return;
        List<String[]> records = records(files.get(0));
        expectSecondEvent(records, NOT_FOUND, folder.toString());

        // Started now: another folder changes nothing.
        byte[] before = Files.readAllBytes(files.get(0));
        initializeQEVLoggingNative(Files.createDirectory(CWD.resolve("other")).toString());
        check(Arrays.equals(before, Files.readAllBytes(files.get(0))), "a second start leaves the log file as it was");
        check(logFiles().size() == 1, "a second start writes no other log file");
    }

    private static void initEmptyFolder() throws IOException {
        initializeQEVLoggingNative("");
        List<Path> files = logFiles();
        check(files.size() == 1, "an empty folder starts the logger, got " + files);
        if (files.isEmpty()) return;
        // Whether the root folder holds a configuration file is the machine's business.
        String[] second = secondEvent(records(files.get(0)));
        if (second == null) return;
        check(second[0].equals(FOUND) || second[0].equals(NOT_FOUND),
                "an empty folder is a folder, second event " + second[0]);
        check("".equals(second[1]), "its description is written and empty, got " + second[1]);
    }

    private static void initNulCut() throws IOException {
        initializeQEVLoggingNative("cfg\u0000tail");
        List<Path> files = logFiles();
        check(files.size() == 1, "the start writes one log file, got " + files);
        if (!files.isEmpty()) expectSecondEvent(records(files.get(0)), NOT_FOUND, "cfg");
    }

    // ---- the configuration file ----

    private static final String OLD = "# kept comment\r\n#\r\nProduct = Old\r\n\r\nx\r\nLogLevel = 4\r\n a#b\r\n";
    private static final String KEPT = "# kept comment\r\n#\r\n\r\nx\r\n";

    private static void configureWritesNewContent() throws IOException {
        Path folder = configFolder("conf", OLD);
        check(configure(folder, "logs", "My Product", "2.5", 12, 3, 6, 7, 1, 0), "configure returns true");
        expectRewritten(folder, KEPT + settings("logs", "My Product", "2.5", "12", "3", "6", "7", "1", "0"));

        check(configure(folder, "", "", "", 1, 1, 5, 1, 0, 1), "empty strings: configure returns true");
        expectRewritten(folder, KEPT + settings("", "", "", "1", "1", "5", "1", "0", "1"));
    }

    private static void configureNullStrings() throws IOException {
        Path folder = configFolder("conf", OLD);
        String[][] cases = {
            {"null folder", null, "l", "p", "v"},
            {"null location", folder.toString(), null, "p", "v"},
            {"null product", folder.toString(), "l", null, "v"},
            {"null version", folder.toString(), "l", "p", null},
        };
        for (String[] c : cases) {
            boolean result = configureQEVLoggingNative(c[1], c[2], c[3], c[4], 10, 2, 5, 5, 1, 0);
            check(!result, c[0] + ": configure returns false");
            expectUntouched(folder, c[0]);
        }
    }

    private static void configureFolderBounds() throws IOException {
        // Relative folders of two parts, so no part passes the file system's name limit.
        Path at255 = configFolder(repeat('a', 128) + "/" + repeat('b', 126), OLD);
        Path at256 = configFolder(repeat('a', 128) + "/" + repeat('c', 127), OLD);
        check(configureQEVLoggingNative(at255.toString(), "l", "p", "v", 10, 2, 5, 5, 1, 0),
                "a folder of 255 characters: true");
        expectRewritten(at255, KEPT + settings("l", "p", "v", "10", "2", "5", "5", "1", "0"), "255 characters");
        check(!configureQEVLoggingNative(at256.toString(), "l", "p", "v", 10, 2, 5, 5, 1, 0),
                "a folder of 256 characters: false");
        expectUntouched(at256, "256 characters");

        Path empty = Files.createDirectory(CWD.resolve("empty"));
        check(!configure(empty, "l", "p", "v", 10, 2, 5, 5, 1, 0), "a folder without a file: false");
        check(!Files.exists(empty.resolve(CONFIG)), "a folder without a file gets none");
    }

    private static void configureOutOfRange() throws IOException {
        Path folder = configFolder("conf", OLD);
        Object[][] cases = {
            // description, size, log, trace, max files, logging, tracing, expected settings
            {"zeros and one past", 0, 0, 4, 0, 2, -1, settings("l", "p", "v", "", "", "", "", "", "")},
            {"negative and one past", -1, 5, 7, -5, -1, 2, settings("l", "p", "v", "", "", "", "", "", "")},
            {"int limits", Integer.MIN_VALUE, Integer.MAX_VALUE, Integer.MIN_VALUE, Integer.MIN_VALUE,
                Integer.MAX_VALUE, Integer.MIN_VALUE, settings("l", "p", "v", "", "", "", "", "", "")},
            {"largest int in range", Integer.MAX_VALUE, 4, 6, Integer.MAX_VALUE, 1, 1,
                settings("l", "p", "v", "2147483647", "4", "6", "2147483647", "1", "1")},
        };
        for (Object[] c : cases) {
            boolean result = configureQEVLoggingNative(folder.toString(), "l", "p", "v", (Integer) c[1],
                    (Integer) c[2], (Integer) c[3], (Integer) c[4], (Integer) c[5], (Integer) c[6]);
            check(result, c[0] + ": configure returns true");
            expectRewritten(folder, KEPT + c[7], (String) c[0]);
        }
        // Strings go through whole: the longest the writer takes, then one more each.
        String loc = repeat('L', 254), prod = repeat('P', 229), ver = repeat('V', 14);
        check(configure(folder, loc, prod, ver, 1, 1, 5, 1, 1, 1), "longest strings: true");
        expectRewritten(folder, KEPT + settings(loc, prod, ver, "1", "1", "5", "1", "1", "1"), "longest strings");
        check(configure(folder, loc + "L", prod + "P", ver + "V", 1, 1, 5, 1, 1, 1), "over-long strings: true");
        expectRewritten(folder, KEPT + settings("", "", "", "1", "1", "5", "1", "1", "1"), "over-long strings");
    }

    private static void configureNulCut() throws IOException {
        Path folder = configFolder("conf", OLD);
        check(configure(folder, "lo\u0000gs", "pro\u0000duct", "\u00002.5", 10, 2, 5, 5, 1, 0), "configure: true");
        expectRewritten(folder, KEPT + settings("lo", "pro", "", "10", "2", "5", "5", "1", "0"));
        check(configureQEVLoggingNative(folder + "\u0000/elsewhere", "l", "p", "v", 10, 2, 5, 5, 1, 0),
                "a folder cut at U+0000 names the folder before it");
        expectRewritten(folder, KEPT + settings("l", "p", "v", "10", "2", "5", "5", "1", "0"), "cut folder");
    }

    private static void configureSurrogates() throws IOException {
        Path folder = configFolder("conf", OLD);
        String face = "\uD83D\uDE00"; // U+1F600, outside the Basic Multilingual Plane
        check(configure(folder, "l" + face, "P" + face + "Q", face, 10, 2, 5, 5, 1, 0), "configure: true");
        expectRewritten(folder, KEPT + settings("l" + face, "P" + face + "Q", face, "10", "2", "5", "5", "1", "0"));
        byte[] bytes = Files.readAllBytes(folder.resolve(CONFIG));
        String asLatin1 = new String(bytes, StandardCharsets.ISO_8859_1);
        check(asLatin1.contains("Product = P\u00F0\u009F\u0098\u0080Q\r\n"),
                "the pair arrives whole: UTF-8 F0 9F 98 80 in the file");
    }

    // ---- helpers ----

    private static boolean configure(Path folder, String location, String product, String version, int size,
            int logLevel, int traceLevel, int maxFiles, int enableLogging, int enableTracing) {
        return configureQEVLoggingNative(folder.toString(), location, product, version, size, logLevel, traceLevel,
                maxFiles, enableLogging, enableTracing);
    }

    private static String settings(String location, String product, String version, String size, String logLevel,
            String traceLevel, String maxFiles, String enableLogging, String enableTracing) {
        return "Location = " + location + "\r\nProduct = " + product + "\r\nVersion = " + version + "\r\nSize = "
                + size + "\r\nLogLevel = " + logLevel + "\r\nTraceLevel = " + traceLevel + "\r\nMaxFiles = "
                + maxFiles + "\r\nEnableLogging = " + enableLogging + "\r\nEnableTracing = " + enableTracing;
    }

    private static Path configFolder(String name, String content) throws IOException {
        Path folder = Paths.get(name);
        Files.createDirectories(folder);
        Files.write(folder.resolve(CONFIG), content.getBytes(StandardCharsets.UTF_8));
        return folder;
    }

    private static void expectRewritten(Path folder, String text) throws IOException {
        expectRewritten(folder, text, "the file");
    }

    // A rewritten file is the UTF-8 byte-order mark and the text.
    private static void expectRewritten(Path folder, String text, String what) throws IOException {
        expectBytes(folder, ("\uFEFF" + text).getBytes(StandardCharsets.UTF_8), what);
    }

    private static void expectUntouched(Path folder, String what) throws IOException {
        expectBytes(folder, OLD.getBytes(StandardCharsets.UTF_8), what + ": untouched");
    }

    private static void expectBytes(Path folder, byte[] expected, String what) throws IOException {
        byte[] actual = Files.readAllBytes(folder.resolve(CONFIG));
        check(Arrays.equals(expected, actual), what + ": file content\n  expected " + shown(expected)
                + "\n  actual   " + shown(actual));
    }

    private static String shown(byte[] bytes) {
        StringBuilder s = new StringBuilder();
        for (byte b : bytes) {
            int v = b & 0xFF;
            if (v >= 0x20 && v < 0x7F) s.append((char) v);
            else s.append(String.format("\\x%02X", v));
        }
        return s.toString();
    }

    private static List<Path> logFiles() throws IOException {
        try (Stream<Path> entries = Files.list(CWD)) {
            return entries.filter(p -> p.getFileName().toString().matches("QEV_API_Log_.*\\.xml"))
                    .sorted().collect(Collectors.toList());
        }
    }

    private static final Pattern RECORD = Pattern.compile("<Record>\n(.*?)</Record>\n", Pattern.DOTALL);
    private static final Pattern TEXT = Pattern.compile("<Text>(.*?)</Text>\n", Pattern.DOTALL);
    private static final Pattern DESC = Pattern.compile("<Desc>(.*?)</Desc>\n", Pattern.DOTALL);

    // Text and Desc of each record, null where the element is absent; bytes as ISO 8859-1.
    private static List<String[]> records(Path logFile) throws IOException {
        String log = new String(Files.readAllBytes(logFile), StandardCharsets.ISO_8859_1);
        List<String[]> records = new ArrayList<>();
        Matcher record = RECORD.matcher(log);
        while (record.find()) {
            records.add(new String[] {group(TEXT, record.group(1)), group(DESC, record.group(1))});
        }
        return records;
    }

    private static String group(Pattern pattern, String text) {
        Matcher m = pattern.matcher(text);
        return m.find() ? m.group(1) : null;
    }

    private static String[] secondEvent(List<String[]> records) {
        check(records.size() == 2, "the start writes two events, got " + records.size());
        return records.size() >= 2 ? records.get(1) : null;
    }

    private static void expectSecondEvent(List<String[]> records, String text, String desc) {
        String[] second = secondEvent(records);
        if (second == null) return;
        check(text.equals(second[0]), "second event text: expected " + text + ", got " + second[0]);
        check(desc.equals(second[1]), "second event description: expected " + desc + ", got " + second[1]);
    }

    private static String repeat(char c, int n) {
        char[] chars = new char[n];
        Arrays.fill(chars, c);
        return new String(chars);
    }

    private static void check(boolean ok, String what) {
        if (ok) return;
        failures++;
        System.out.println("FAIL: " + what);
    }
}
