// A stand-in for one of the product's converters, for the end-to-end tests: a .NET program that
// reads its configuration file the way the converters do, through ConfigurationManager, which
// parses <program>.exe.config as XML when the program first asks for a setting. Copied beside a
// written configuration file under that file's program name and run with mono, it prints every
// entry of appSettings as key=value, one a line (LF), in UTF-8 whatever the locale. A file the
// configuration system rejects ends it with exit code 1 and the system's message on stderr.
using System;
using System.Configuration;
using System.IO;
using System.Text;

static class ConverterClient {
    static int Main() {
        try {
            var settings = ConfigurationManager.AppSettings;
            var output = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false));
            foreach (string key in settings.AllKeys)
                output.Write(key + "=" + settings[key] + "\n");
            output.Flush();
            return 0;
        } catch (Exception e) {
            Console.Error.WriteLine(e.GetType().FullName + ": " + e.Message);
            return 1;
        }
    }
}
