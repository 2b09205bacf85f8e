// Android library module: the Java class com.orvik.util.TalvexEncrypt and its native library,
// built for armeabi-v7a, arm64-v8a and x86_64 by the project's own CMakeLists.txt.
//
// Include it from the app's settings.gradle.kts:
//   include(":talvex")
//   project(":talvex").projectDir = file("path/to/this/repository/android")
// and give the deployment file, e.g. in gradle.properties:
//   talvex.deployment=/absolute/path/deployment.json
plugins {
    id("com.android.library")
}

val repository: File = projectDir.parentFile
val deployment: String = (findProperty("talvex.deployment") as String?)
    ?: throw GradleException("set the Gradle property talvex.deployment to the deployment file")

// The version is written once, in project(... VERSION x.y.z ...) of CMakeLists.txt; the library's
// name and version word follow from it here as they do in the CMake build.
val cmakeLists = repository.resolve("CMakeLists.txt")
val (major, minor, patch) = Regex("""project\(\s*talvexencoder\s+VERSION\s+(\d+)\.(\d+)\.(\d+)""")
    .find(cmakeLists.readText())?.destructured?.toList()?.map { it.toInt() }
    ?: throw GradleException("no project(talvexencoder VERSION x.y.z) in $cmakeLists")
val libraryName = "talvexencoder_v${major}_${minor}_${patch}"
val versionWord = (major shl 24) or (minor shl 16) or (patch shl 8)

val generatedJava = layout.buildDirectory.dir("generated/talvex/java")
val generateLibraryJava by tasks.registering {
    val template = repository.resolve("java/src/com/orvik/util/TalvexLibrary.java.in")
    inputs.file(template)
    inputs.file(cmakeLists)
    outputs.dir(generatedJava)
    doLast {
        val out = generatedJava.get().file("com/orvik/util/TalvexLibrary.java").asFile
        out.parentFile.mkdirs()
        out.writeText(template.readText()
            .replace("@TALVEX_LIBRARY@", libraryName)
            .replace("@TALVEX_VERSION_WORD@", "0x" + Integer.toHexString(versionWord)))
    }
}

android {
    namespace = "com.orvik.util"
    compileSdk = 34

    defaultConfig {
        minSdk = 21
        // The app's shrinker keeps the class and every native the library binds by name.
        consumerProguardFiles("consumer-rules.pro")
        ndk {
            abiFilters += listOf("armeabi-v7a", "arm64-v8a", "x86_64")
        }
        externalNativeBuild {
            cmake {
                arguments += listOf("-DTALVEX_DEPLOYMENT=$deployment")
                targets += libraryName
            }
        }
    }

    externalNativeBuild {
        cmake {
            path = repository.resolve("CMakeLists.txt")
            version = "3.22.1"
        }
    }

    sourceSets["main"].apply {
        manifest.srcFile("AndroidManifest.xml")
        java.srcDirs(repository.resolve("java/src"), generatedJava)
    }

    compileOptions {
        sourceCompatibility = JavaVersion.VERSION_1_8
        targetCompatibility = JavaVersion.VERSION_1_8
    }
}

dependencies {
    // Nullability for Kotlin callers; class retention, so nothing is added at run time.
    compileOnly("org.jetbrains:annotations:23.0.0")
}

tasks.named("preBuild") { dependsOn(generateLibraryJava) }
