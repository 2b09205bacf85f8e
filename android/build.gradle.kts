// Android library module: the Java class com.orvik.util.TalvexEncrypt and its native library,
// built for armeabi-v7a, arm64-v8a, x86 and x86_64 by the project's own CMakeLists.txt.
//
// Include it from the app's settings.gradle.kts:
//   include(":talvex")
//   project(":talvex").projectDir = file("path/to/this/repository/android")
// and name the deployment file in the app's gradle.properties (a relative path is taken from the
// app's root project folder):
//   talvex.deployment=secrets/prod/deployment.json
// Without it the build is still configured, CMake included (sync, unit tests and lint work); the
// native build then fails with CMake's message. For a debug-only try-out with the development deployment, whose
// private keys are public, set talvex.allowDevDeployment=true: debug variants then build with it,
// release variants still refuse it.
//
// Tasks: talvexFingerprint prints each variant's deployment fingerprint (TalvexLibrary.FINGERPRINT);
// publishReleasePublicationToTalvexRepository publishes the AAR of this deployment (docs/android.md).
// Tasks run from the app's root project (its gradlew), not from this repository.
//
// Nothing a task runs reads the script's own values: each task is a typed class with declared
// inputs and outputs, so the module works with the configuration cache.
plugins {
    id("com.android.library")
    `maven-publish`
}

val repository: File = projectDir.parentFile

// The version is written once, in project(... VERSION x.y.z ...) of CMakeLists.txt; the library's
// name and version word follow from it here as they do in the CMake build. Read through
// providers.fileContents, so that Gradle knows the file as an input of the configuration.
val cmakeLists: File = repository.resolve("CMakeLists.txt")
val versionParts: List<Int> =
    Regex("""project\(\s*talvexencoder\s+VERSION\s+(\d+)\.(\d+)\.(\d+)""")
        .find(providers.fileContents(layout.projectDirectory.file("../CMakeLists.txt")).asText.get())
        ?.groupValues?.drop(1)?.map { it.toInt() }
        ?: throw GradleException("no project(talvexencoder VERSION x.y.z) in $cmakeLists")
val nativeLibraryName = "talvexencoder_v${versionParts.joinToString("_")}"
val nativeVersionWord = (versionParts[0] shl 24) or (versionParts[1] shl 16) or (versionParts[2] shl 8)
val libraryTemplate: File = repository.resolve("java/src/com/orvik/util/TalvexLibrary.java.in")

// The deployment: talvex.deployment, a relative path taken from the app's root project folder.
val deploymentFile: File? = providers.gradleProperty("talvex.deployment").orNull
    ?.takeIf { it.isNotBlank() }
    ?.let { if (File(it).isAbsolute) File(it) else rootDir.resolve(it) }
val allowDevDeployment: Boolean =
    providers.gradleProperty("talvex.allowDevDeployment").orNull == "true"
val devDeployment: File = repository.resolve("deploy/dev/deployment.json")

// The deployment of one build type: the debug variant may fall back to the development deployment
// when talvex.allowDevDeployment=true; no other variant ever does.
fun deploymentOf(buildType: String?): File? =
    deploymentFile ?: devDeployment.takeIf { allowDevDeployment && buildType == "debug" }

/** Writes TalvexLibrary.java from its template, and a one-line report of the fingerprint. */
abstract class GenerateTalvexLibrary : DefaultTask() {
    @get:InputFile
    @get:PathSensitive(PathSensitivity.NONE)
    abstract val template: RegularFileProperty

    @get:Input
    abstract val libraryName: Property<String>

    @get:Input
    abstract val versionWord: Property<Int>

    @get:Input
    abstract val variantName: Property<String>

    /** Absent when the build has no deployment: FINGERPRINT is then empty. */
    @get:InputFile
    @get:Optional
    @get:PathSensitive(PathSensitivity.ABSOLUTE)
    abstract val deployment: RegularFileProperty

    @get:OutputDirectory
    abstract val outputDir: DirectoryProperty

    @get:OutputFile
    abstract val report: RegularFileProperty

    @TaskAction
    fun generate() {
        val file = deployment.orNull?.asFile
        val fingerprint = if (file == null) "" else try {
            fingerprintOf(file.readText(Charsets.UTF_8))
        } catch (e: IllegalArgumentException) {
            throw GradleException("deployment $file: ${e.message} (the native build's configure names every fault)")
        }
        val dir = outputDir.get().asFile
        dir.deleteRecursively()
        val out = dir.resolve("com/orvik/util/TalvexLibrary.java")
        out.parentFile.mkdirs()
        out.writeText(template.get().asFile.readText(Charsets.UTF_8)
            .replace("@TALVEX_LIBRARY@", libraryName.get())
            .replace("@TALVEX_VERSION_WORD@", "0x" + Integer.toHexString(versionWord.get()))
            .replace("@TALVEX_DEPLOYMENT_FINGERPRINT@", fingerprint))
        report.get().asFile.writeText(
            if (file == null) "${variantName.get()}: no deployment (set talvex.deployment)\n"
            else "${variantName.get()}: $fingerprint  $file\n")
    }

    companion object {
        // fingerprint: begin
        // The deployment's fingerprint, as the build's configure computes it and the peer's
        // `talvex-peer deployment fingerprint` prints it: the first 16 hex digits of the SHA-256 of
        // nine lines FIELD=VALUE, numbers in lowercase hex at their field's full width (no 0x),
        // the alphabet as given. Only the values it needs are checked here; configure checks the
        // whole file. Throws IllegalArgumentException on a file it cannot read.
        fun fingerprintOf(json: String): String {
            val groups = readGroups(json)
            fun field(group: String, name: String): String =
                groups[group]?.get(name) ?: throw IllegalArgumentException("$group.$name: missing")
            fun hex(group: String, name: String, bits: Int): String {
                val value = field(group, name)
                val m = Regex("^0x([0-9a-fA-F]+)$").find(value)
                    ?: throw IllegalArgumentException("$group.$name: not a 0x hex value")
                val digits = lowerHex(m.groupValues[1].trimStart('0'))
                if (digits.length > bits / 4) {
                    throw IllegalArgumentException("$group.$name: wider than $bits bits")
                }
                return digits.padStart(bits / 4, '0')
            }
            fun modulus(name: String): String {
                val value = hex("rsa", name, 1024)
                if (field("rsa", name).length != 258) {
                    throw IllegalArgumentException("rsa.$name: not 256 hex digits")
                }
                return value
            }
            val lines = listOf(
                "aes_wrap_v1.multiplier=" + hex("aes_wrap_v1", "multiplier", 16),
                "aes_wrap_v1.offset=" + hex("aes_wrap_v1", "offset", 8),
                "aes_wrap_v2.multiplier=" + hex("aes_wrap_v2", "multiplier", 16),
                "aes_wrap_v2.start=" + hex("aes_wrap_v2", "start", 8),
                "aes_wrap_v2.step=" + hex("aes_wrap_v2", "step", 8),
                "b64.alphabet=" + field("b64", "alphabet"),
                "b64.scramble=" + hex("b64", "scramble", 32),
                "rsa.seal_modulus=" + modulus("seal_modulus"),
                "rsa.open_modulus=" + modulus("open_modulus"))
            val text = lines.joinToString("") { it + "\n" }
            val hash = java.security.MessageDigest.getInstance("SHA-256").digest(text.toByteArray(Charsets.UTF_8))
            return hash.joinToString("") { "%02x".format(it.toInt() and 0xff) }.substring(0, 16)
        }

        private fun lowerHex(s: String): String =
            buildString { for (c in s) append(if (c in 'A'..'F') 'a' + (c - 'A') else c) }

        // Reads a JSON object of objects of strings (the deployment's shape) into maps.
        private fun readGroups(json: String): Map<String, Map<String, String>> {
            var i = 0
            fun fail(what: String): Nothing = throw IllegalArgumentException("not a deployment file: $what at offset $i")
            fun space() { while (i < json.length && json[i] in " \t\r\n") i++ }
            fun expect(c: Char) { space(); if (i >= json.length || json[i] != c) fail("expected '$c'"); i++ }
            fun peek(): Char { space(); if (i >= json.length) fail("text ends early"); return json[i] }
            fun string(): String {
                expect('"')
                val sb = StringBuilder()
                while (true) {
                    if (i >= json.length) fail("unterminated string")
                    val c = json[i++]
                    when (c) {
                        '"' -> return sb.toString()
                        '\\' -> {
                            if (i >= json.length) fail("unterminated string")
                            when (val e = json[i++]) {
                                '"', '\\', '/' -> sb.append(e)
                                'b' -> sb.append('\b')
                                'f' -> sb.append('\u000c')
                                'n' -> sb.append('\n')
                                'r' -> sb.append('\r')
                                't' -> sb.append('\t')
                                'u' -> {
                                    if (i + 4 > json.length) fail("short \\u escape")
                                    val code = json.substring(i, i + 4).toIntOrNull(16) ?: fail("bad \\u escape")
                                    sb.append(code.toChar())
                                    i += 4
                                }
                                else -> fail("bad escape")
                            }
                        }
                        else -> sb.append(c)
                    }
                }
            }
            fun <T> members(value: () -> T): Map<String, T> {
                val map = LinkedHashMap<String, T>()
                expect('{')
                if (peek() == '}') { i++; return map }
                while (true) {
                    val key = string()
                    expect(':')
                    if (map.put(key, value()) != null) fail("\"$key\" given twice")
                    if (peek() == ',') { i++; continue }
                    expect('}')
                    return map
                }
            }
            val groups = members { members { string() } }
            space()
            if (i != json.length) fail("text after the object")
            return groups
        }
        // fingerprint: end
    }
}

/** Prints the deployment fingerprint of every variant. */
abstract class PrintTalvexFingerprint : DefaultTask() {
    @get:InputFiles
    @get:PathSensitive(PathSensitivity.NONE)
    abstract val reports: ConfigurableFileCollection

    @TaskAction
    fun print() {
        reports.files.sortedBy { it.path }.forEach { logger.quiet(it.readText(Charsets.UTF_8).trimEnd()) }
    }
}

val talvexFingerprint = tasks.register<PrintTalvexFingerprint>("talvexFingerprint") {
    group = "talvex"
    description = "Prints the deployment fingerprint of each variant (TalvexLibrary.FINGERPRINT)."
}

android {
    // The module's own namespace (its R and BuildConfig classes, none of which it uses): no other
    // module of an app may share it. The Java package, the native methods' names and the keep
    // rules stay com.orvik.util.
    namespace = "com.orvik.util.talvex"
    compileSdk = 36
    // r28: LLVM 19, and 64-bit code linked for 16 KB pages by default.
    ndkVersion = "28.2.13676358"

    defaultConfig {
        minSdk = 21
        // The module uses no API of the platform beyond its minSdk: an app may compile against any
        // SDK it runs on (left unset, newer plugins demand this module's own compileSdk).
        aarMetadata {
            minCompileSdk = 21
        }
        // The app's shrinker keeps the class and every native the library binds by name; the
        // rules travel inside the AAR.
        consumerProguardFiles("consumer-rules.pro")
        ndk {
            abiFilters += listOf("armeabi-v7a", "arm64-v8a", "x86", "x86_64")
        }
        externalNativeBuild {
            cmake {
                targets += nativeLibraryName
            }
        }
    }

    externalNativeBuild {
        cmake {
            path = cmakeLists
            version = "3.22.1"
        }
    }

    sourceSets["main"].apply {
        manifest.srcFile("AndroidManifest.xml")
        java.srcDirs(repository.resolve("java/src"))
    }

    compileOptions {
        sourceCompatibility = JavaVersion.VERSION_17
        targetCompatibility = JavaVersion.VERSION_17
    }

    // The AAR carries the native library with its symbols: the app's build strips it for the APK
    // or bundle and, with ndk.debugSymbolLevel, gives Play the symbol file made from it.
    packaging {
        jniLibs {
            keepDebugSymbols += "**/lib$nativeLibraryName.so"
        }
    }

    publishing {
        singleVariant("release") {
            withSourcesJar()
        }
    }
}

androidComponents {
    onVariants { variant ->
        val variantDeployment = deploymentOf(variant.buildType)
        // Without a deployment CMake is given an empty one and stops with its own message; the
        // development deployment is let through for the debug variant only.
        variant.externalNativeBuild?.arguments?.add("-DTALVEX_DEPLOYMENT=${variantDeployment?.path ?: ""}")
        if (variantDeployment != null && allowDevDeployment && variant.buildType == "debug") {
            variant.externalNativeBuild?.arguments?.add("-DTALVEX_ALLOW_DEV_DEPLOYMENT=ON")
        }
        val generated = layout.buildDirectory.dir("generated/talvex/${variant.name}")
        val generate = tasks.register<GenerateTalvexLibrary>(
            "generate${variant.name.replaceFirstChar { it.uppercase() }}TalvexLibrary"
        ) {
            template.set(libraryTemplate)
            libraryName.set(nativeLibraryName)
            versionWord.set(nativeVersionWord)
            variantName.set(variant.name)
            if (variantDeployment != null) deployment.set(variantDeployment)
            outputDir.set(generated.map { it.dir("java") })
            report.set(generated.map { it.file("fingerprint.txt") })
        }
        variant.sources.java?.addGeneratedSourceDirectory(generate, GenerateTalvexLibrary::outputDir)
        talvexFingerprint.configure { reports.from(generate.flatMap { it.report }) }
    }
}

dependencies {
    // Nullability for Kotlin callers; class retention, so nothing is added at run time.
    compileOnly("org.jetbrains:annotations:23.0.0")
}

// One AAR per deployment, the deployment compiled into its native libraries: artifact
// talvexencoder-NAME, NAME from talvex.deploymentName or else the deployment file's folder, so that
// two deployments are two artifacts (one app cannot mix them up by version resolution), version
// MAJOR.MINOR.PATCH. Published to talvex.repository (a folder or an internal repository's address),
// by default build/repository, or with publishToMavenLocal.
val publishName: String = providers.gradleProperty("talvex.deploymentName").orNull
    ?.also {
        if (!Regex("^[A-Za-z0-9][A-Za-z0-9._-]*$").matches(it)) {
            throw GradleException("talvex.deploymentName must be letters, digits, '.', '_' or '-', got \"$it\"")
        }
    }
    ?: deploymentFile?.absoluteFile?.parentFile?.name
        ?.replace(Regex("[^A-Za-z0-9._-]"), "-")?.trimStart('.', '_', '-')?.takeIf { it.isNotEmpty() }
    ?: "none"

// repository: begin
// talvex.repository: an https address (plain http only with talvex.allowInsecureRepository=true),
// or a folder, relative to the root project.
fun repositoryUri(value: String, allowInsecure: Boolean): java.net.URI {
    val scheme = Regex("^([a-zA-Z][a-zA-Z0-9+.-]*)://").find(value)?.groupValues?.get(1)
    fun isScheme(name: String) = scheme.equals(name, ignoreCase = true)
    return when {
        scheme == null -> rootDir.resolve(value).toURI()
        isScheme("https") || isScheme("file") -> java.net.URI(value)
        isScheme("http") -> if (allowInsecure) java.net.URI(value) else throw GradleException(
            "talvex.repository $value is plain http: the AAR and the repository password would " +
                "travel unprotected. Use https, or set talvex.allowInsecureRepository=true")
        else -> throw GradleException("talvex.repository $value: not an https, http or file address")
    }
}
// repository: end

val publishRepository: java.net.URI = providers.gradleProperty("talvex.repository").orNull
    ?.takeIf { it.isNotBlank() }
    ?.let { repositoryUri(it, providers.gradleProperty("talvex.allowInsecureRepository").orNull == "true") }
    ?: layout.buildDirectory.dir("repository").get().asFile.toURI()

publishing {
    publications {
        register<MavenPublication>("release") {
            groupId = "com.orvik"
            artifactId = "talvexencoder-$publishName"
            version = versionParts.joinToString(".")
            afterEvaluate {
                from(components["release"])
            }
        }
    }
    repositories {
        maven {
            name = "talvex"
            url = publishRepository
            // A repository on a server takes the user and password from the Gradle properties
            // talvexUsername and talvexPassword (the user's ~/.gradle/gradle.properties or
            // ORG_GRADLE_PROJECT_talvexUsername/-Password, never the project's own files).
            val scheme = publishRepository.scheme.lowercase()
            if (scheme == "https" || scheme == "http") {
                credentials(PasswordCredentials::class)
            }
            // Plain http sends the AAR and the password unprotected: only when asked for.
            isAllowInsecureProtocol = scheme == "http"
        }
    }
}
